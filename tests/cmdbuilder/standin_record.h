// Reads what the tlmr_auth_tool stand-in recorded: its arguments and its
// standard input, each written as a tag, the byte length, ":", the bytes
// and "\n".
#ifndef TULMORA_TESTS_CMDBUILDER_STANDIN_RECORD_H
#define TULMORA_TESTS_CMDBUILDER_STANDIN_RECORD_H

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct StandInRecord {
  bool read = false;
  std::vector<std::string> args;  // argv[0] first
  std::string standardInput;
};

inline StandInRecord ReadStandInRecord(const std::string& path) {
  StandInRecord record;
  std::ifstream in(path, std::ios::binary);
  if (!in) return record;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t pos = 0;
  while (pos < data.size()) {
    size_t space = data.find(' ', pos);
    size_t colon = data.find(':', space);
    if (space == std::string::npos || colon == std::string::npos) return record;
    const std::string tag = data.substr(pos, space - pos);
    const size_t length = std::stoul(data.substr(space + 1, colon - space - 1));
    const std::string value = data.substr(colon + 1, length);
    pos = colon + 1 + length + 1;
    if (tag == "arg") {
      record.args.push_back(value);
    } else if (tag == "stdin") {
      record.standardInput = value;
      record.read = true;
    }
  }
  return record;
}

// Forgets the stand-in's settings of an earlier test in this process.
inline void ClearStandInEnvironment() {
  for (const char* name : {"TLMR_STANDIN_RECORD", "TLMR_STANDIN_EXIT", "TLMR_STANDIN_HANG",
                           "TLMR_STANDIN_LIST_FDS"}) {
    unsetenv(name);
  }
}

#endif  // TULMORA_TESTS_CMDBUILDER_STANDIN_RECORD_H
