// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_DISCOVERY_STACK_SERVER_H
#define UPNPCLIENT_DISCOVERY_STACK_SERVER_H

#include <sys/types.h>

namespace upnpclient {

// The loopback datagram sockets of the process, by descriptor and inode.
struct LoopbackSockets {
    static constexpr int kMost = 16;
    int count;
    int fd[kMost];
    ino_t inode[kMost];
};

// Takes them before the stack starts.
void LoopbackSocketsNow(LoopbackSockets *found);

// After the stack has started: notes the one loopback datagram socket that
// was not there before, the stop socket of the stack's server thread.
void StackServerNote(const LoopbackSockets &before);

// Stops the stack's server thread before UpnpFinish() does. libupnp 1.8.4
// sends its thread a datagram, sleeps 1 ms and then, if the thread has not
// ended yet, a whole second; a thread that a busy machine wakes later than
// that millisecond costs every clean-up a second. Here the same datagram
// goes out first and the wait for the thread's end is taken in steps of a
// millisecond, for at most a second; UpnpFinish() then finds the thread
// ended. Without a noted socket, or once the stack's start has been
// undone, nothing happens.
void StackServerStop();

}  // namespace upnpclient

#endif
