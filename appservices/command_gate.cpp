/*
 * Keeps one process-wide pair of gate and refusal, replaced together by SetCommandGate;
 * CommandAllowed asks the gate, and MayRunCommand also calls the refusal when the gate says no.
 */
#include "appservices/command_gate.h"

#include <utility>

namespace {

struct Gate {
  CommandGate gate;
  CommandRefusal refusal;
};

Gate& TheGate() {
  static Gate gate;
  return gate;
}

}  // namespace

void SetCommandGate(CommandGate gate, CommandRefusal refusal) {
  TheGate().gate = std::move(gate);
  TheGate().refusal = std::move(refusal);
}

bool CommandAllowed(int id, const wxWindow* document) {
  const Gate& g = TheGate();
  // Without a gate, everything is allowed.
  return !g.gate || g.gate(id, document);
}

bool MayRunCommand(int id, const wxWindow* document) {
  if (CommandAllowed(id, document)) return true;
  const Gate& g = TheGate();
  if (g.refusal) g.refusal(id, document);
  return false;
}
