// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_DISCOVERY_DISCOVERY_OBSERVER_H
#define UPNPCLIENT_DISCOVERY_DISCOVERY_OBSERVER_H

namespace upnpclient {

// Notes the time at which initialisation sends its search; the observer is
// told the time of each announcement since then.
void MarkSearchSent();

// Whether a program has registered an observer: without one, nothing is
// done for it.
bool ObserverRegistered();

// Tells the registered observer, if any, what became of an announcement.
// Called with no lock of the library held.
void ReportDevice(const char *location, int verdict, int error);

}  // namespace upnpclient

#endif
