// SPDX-License-Identifier: BSD-3-Clause
// The one way the library talks to the gateway's WAN connection service:
// find the service, build one action, send it once, and free both documents
// on every path.
#ifndef UPNPCLIENT_PORTMAP_SOAP_ACTION_H
#define UPNPCLIENT_PORTMAP_SOAP_ACTION_H

#include <upnp/upnptools.h>

#include "log.h"
#include "text.h"
#include "upnp_record.h"
#include "xml/dom.h"

namespace upnpclient {

inline constexpr const char kNoActionURL[] =
    "failed to find WAN Action and WAN Action URL";
inline constexpr const char kCannotAllocateAction[] =
    "Cannot allocate action document";

class SoapAction {
public:
    SoapAction() = default;
    SoapAction(const SoapAction &) = delete;
    SoapAction &operator=(const SoapAction &) = delete;

    // Takes the service type and control URL from the record; false, after
    // the standard message, when it has none.
    bool Locate(const QUVO_UPNP *record);
    // Aims at another service of the record's gateway than its WAN
    // connection service, in place of Locate().
    void Aim(const QUVO_UPNP *record, const char *serviceType,
             const char *controlURL) {
        record_ = record;
        CopyText(serviceType_, serviceType);
        CopyText(controlURL_, controlURL);
    }
    // Speaks another version of the located service than the one that
    // every action of version 1 is sent with; before Build().
    void SpeakServiceType(const char *serviceType) {
        CopyText(serviceType_, serviceType);
    }

    // Builds the action from name/value text pairs, in order; false, after
    // failureMessage, when the stack cannot.
    template <typename... Texts>
    bool Build(const char *actionName, const char *failureMessage,
               Texts... nameValuePairs) {
        static_assert(sizeof...(Texts) % 2 == 0,
                      "arguments come in name/value pairs");
        actionName_ = actionName;
        action_.reset(UpnpMakeAction(
            actionName, serviceType_, static_cast<int>(sizeof...(Texts) / 2),
            static_cast<const char *>(nameValuePairs)...,
            static_cast<const char *>(nullptr)));
        if (action_.get() != nullptr) return true;
        UPNPC_ERROR_TEXT(failureMessage);
        return false;
    }

    // Sends the action once, synchronously: 0, the gateway's UPnP error
    // code for a SOAP fault, or a negative error of the stack;
    // UPNP_E_BAD_RESPONSE when what came back lacks the action's response
    // element.
    int Send();

    IXML_Document *response() const { return response_.get(); }
    const char *controlURL() const { return controlURL_; }

private:
    const QUVO_UPNP *record_ = nullptr;
    const char *actionName_ = "";
    char serviceType_[kTextSize] = {};
    char controlURL_[kTextSize] = {};
    // Declared in this order so that the response is freed before the
    // action.
    XmlDocument action_;
    XmlDocument response_;
};

}  // namespace upnpclient

#endif
