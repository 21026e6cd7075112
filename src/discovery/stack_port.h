// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_DISCOVERY_STACK_PORT_H
#define UPNPCLIENT_DISCOVERY_STACK_PORT_H

namespace upnpclient {

// A port on which the UPnP stack's server sockets can be bound at this
// moment, for the host address hostIp (null: any address) and for the IPv6
// wildcard, which the stack binds as well; 0 when none was found among the
// candidates tried or the sockets cannot tell (e.g. hostIp is no address of
// this host), which leaves the choice to the stack.
unsigned short FreeStackPort(const char *hostIp);

// Whether the stack's bind of port fails because another socket holds it.
bool StackPortTaken(const char *hostIp, unsigned short port);

}  // namespace upnpclient

#endif
