// SPDX-License-Identifier: BSD-3-Clause
#include "portmap/soap_action.h"

#include <cstring>

#include "portmap/exchange_deadline.h"

namespace upnpclient {

bool SoapAction::Locate(const QUVO_UPNP *record) {
    record_ = record;
    QUVOUpnpGetActionURL(serviceType_, controlURL_, sizeof serviceType_,
                         sizeof controlURL_, record);
    if (serviceType_[0] != '\0' && controlURL_[0] != '\0') return true;
    UPNPC_ERROR_TEXT(kNoActionURL);
    return false;
}

namespace {

// "<action>Response", by its local name: gateways choose their own prefix.
bool IsResponseElement(IXML_Node *element, const char *actionName) {
    const char *name = ixmlNode_getLocalName(element);
    const std::size_t actionLength = std::strlen(actionName);
    return name != nullptr &&
           std::strncmp(name, actionName, actionLength) == 0 &&
           std::strcmp(name + actionLength, "Response") == 0;
}

// Within a fault's detail (a UPnPError or a SOAP Fault element): a lenient
// parse of a broken fault can nest a response element there, and a fault
// is never an answer.
bool IsInsideFault(IXML_Node *element) {
    for (IXML_Node *node = ixmlNode_getParentNode(element); node != nullptr;
         node = ixmlNode_getParentNode(node)) {
        if (ixmlNode_getNodeType(node) != eELEMENT_NODE) continue;
        const char *name = ixmlNode_getLocalName(node);
        if (name != nullptr && (std::strcmp(name, "UPnPError") == 0 ||
                                std::strcmp(name, "Fault") == 0))
            return true;
    }
    return false;
}

}  // namespace

int SoapAction::Send() {
    const int reachable = ReachableInTime(controlURL_);
    if (reachable != UPNP_E_SUCCESS) return reachable;
    // The stack reads the whole answer before it hands it over, and
    // nothing here can bound its size (see kMaxMessageSize).
    const int sent =
        UpnpSendAction(record_->clientHandle, controlURL_, serviceType_,
                       nullptr, action_.get(), response_.receive());
    if (sent != UPNP_E_SUCCESS) return sent;
    // The stack reads a fault's errorCode with atoi, so a fault whose code
    // is 0 or not a number comes back as success, the fault as its answer.
    // Only the action's response element, outside any fault, makes an
    // answer a success.
    const char *actionName = actionName_;
    if (FindElement(response_.get(), [actionName](IXML_Node *element) {
            return IsResponseElement(element, actionName) &&
                   !IsInsideFault(element);
        }) == nullptr)
        return UPNP_E_BAD_RESPONSE;
    return UPNP_E_SUCCESS;
}

}  // namespace upnpclient
