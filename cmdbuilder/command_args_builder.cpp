/*
 * Joins name and value into one argument: "mode" and "a b" give "mode=a b".
 */
#include "cmdbuilder/command_args_builder.h"

void AddNameValueArgument(CommandArgsBuilder& builder, const std::string& name,
                          const std::string& value) {
  builder.args.push_back(name + "=" + value);
}
