// SPDX-License-Identifier: BSD-3-Clause
// The stop of a stack that lost the protocol race, off the caller's thread.
#include "discovery/stack_stop.h"

#include <pthread.h>

#include "discovery/multicast_search.h"
#include "discovery/session.h"
#include "log.h"

using namespace upnpclient;

namespace {

// Static initialisers and no destructor, as for the multicast search: a
// program may end while the stop is under way.
pthread_mutex_t gStopMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gStopDone = PTHREAD_COND_INITIALIZER;
bool gStopping = false;
UpnpClient_Handle gStoppedHandle = 0;

void Stop(UpnpClient_Handle handle) {
    MulticastSearchEnd();
    UpnpUnRegisterClient(handle);
    UpnpFinish();
    ReleaseStack();
    UPNPC_INFO_TEXT("[Flow] the UPnP stack has stopped");
}

void *Stopper(void *) {
    UpnpClient_Handle handle;
    {
        ScopedLock lock(gStopMutex);
        handle = gStoppedHandle;
    }
    Stop(handle);
    ScopedLock lock(gStopMutex);
    gStopping = false;
    pthread_cond_broadcast(&gStopDone);
    return nullptr;
}

bool StartDetached() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t stopper;
    const bool started =
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) ==
            0 &&
        pthread_create(&stopper, &attributes, Stopper, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

namespace upnpclient {

void StackStopInBackground(UpnpClient_Handle handle) {
    {
        ScopedLock lock(gStopMutex);
        while (gStopping) pthread_cond_wait(&gStopDone, &gStopMutex);
        gStopping = true;
        gStoppedHandle = handle;
        if (StartDetached()) return;
        gStopping = false;
    }
    Stop(handle);
}

void StackStopWait() {
    ScopedLock lock(gStopMutex);
    while (gStopping) pthread_cond_wait(&gStopDone, &gStopMutex);
}

}  // namespace upnpclient
