// SPDX-License-Identifier: BSD-3-Clause
#include "portmap/soap_action.h"

namespace upnpclient {

bool SoapAction::Locate(const QUVO_UPNP *record) {
    record_ = record;
    QUVOUpnpGetActionURL(serviceType_, controlURL_, sizeof serviceType_,
                         sizeof controlURL_, record);
    if (serviceType_[0] != '\0' && controlURL_[0] != '\0') return true;
    UPNPC_ERROR_TEXT(kNoActionURL);
    return false;
}

int SoapAction::Send() {
    return UpnpSendAction(record_->clientHandle, controlURL_, serviceType_,
                          nullptr, action_.get(), response_.receive());
}

}  // namespace upnpclient
