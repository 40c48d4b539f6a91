#pragma once

#include <span>
#include <string_view>

#include "host/app.hpp"

namespace hk::lib {

// One command of the bridge: its exact name and the function that reads its arguments, calls its
// operation and answers the call (at once, or later from a task).
struct Command {
    std::string_view name;
    void (*run)(host::Call& call);
};

// Every command, in table order.
std::span<const Command> command_table();

// The one command handler: finds the command by its exact name and runs it. Returns false for a
// name that matches none (the host then rejects the call with "Command <name> not found").
bool command_dispatcher(host::Call& call);

}  // namespace hk::lib
