// SPDX-License-Identifier: BSD-3-Clause
// What the tables that drive the mapping machine share: its words, the
// stand-in clock's second, and where a renewal falls in its range.
#ifndef UPNPCLIENT_TESTS_MACHINE_TERMS_H
#define UPNPCLIENT_TESTS_MACHINE_TERMS_H

#include <cstdint>

#include "service/mapping_machine.h"

namespace machine_terms {

using upnpclient::service::Answer;
using upnpclient::service::Decision;
using upnpclient::service::Exchange;
using upnpclient::service::MachineSettings;
using upnpclient::service::MappingMachine;
using upnpclient::service::Moment;
using upnpclient::service::Move;
using upnpclient::service::Step;

// The machine's moments are in milliseconds.
inline constexpr std::int64_t S = 1000;

// The draws: each renewal at the earliest point of its range (1/2 of the
// lease), or in its middle (9/16).
inline std::uint32_t DrawLow(void *) { return 0; }
inline std::uint32_t DrawMiddle(void *) { return 0x80000000U; }

}  // namespace machine_terms

#endif  // UPNPCLIENT_TESTS_MACHINE_TERMS_H
