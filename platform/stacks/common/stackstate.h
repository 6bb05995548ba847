// What each stack's state starts with: its settings, its trace and its table of sockets.
#pragma once

#include <memory>
#include <string>

#include "common/config.h"
#include "common/endpoint.h"
#include "common/trace.h"
#include "win16/handletable.h"

namespace stacks {

template <typename Sock> struct StackState : LoopFirst {
    explicit StackState(std::string StackSettings::*tracePath) : trace(settings.*tracePath) {}
    StackSettings settings = ReadStackSettings();
    Trace trace;
    win16::HandleTable<std::unique_ptr<Sock>> sockets{1, 0x7FFF}; // never 0, never 0xFFFF
};

} // namespace stacks
