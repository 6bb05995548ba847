#pragma once

// The codec-1 expander as it was before the whole-item table, frozen: the reference of the
// differential tests and of the expander fuzzer on damaged blocks.

#include <cstddef>
#include <cstdint>

#include "dcstatus.h"

namespace dcoracle {

// Expands one codec-1 payload (message length field first) into out, as the product's
// LzhExpanderState::Expand does; length receives the message length.
::DcStatus LzhExpand(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                     std::size_t cbOutMax, std::size_t& length);

} // namespace dcoracle
