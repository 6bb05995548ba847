#pragma once

#include <array>
#include <memory>

#include "service.h"

namespace svc {

// The session circuit of one call-back: login, reply, server messages, application requests.
std::unique_ptr<Peer> MakeSessionPeer(Service& service, const Announcement& announcement,
                                      const std::array<std::uint8_t, 4>& source);

} // namespace svc
