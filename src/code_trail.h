// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_CODE_TRAIL_H
#define UPNPCLIENT_CODE_TRAIL_H

#include <optional>

namespace upnpclient {

// The code that an operation leaves in its record when it returns (a
// UPnP client's upnpErrno, a PCP record's lastResult): the last one that
// its steps noted, or none, which leaves the record's as it was. Steps
// only note, so no step decides on a code that an earlier one left in the
// record; the exported function writes it once, as it returns.
class CodeTrail {
public:
    void Note(int code) { code_ = code; }
    // Hands the noted code, if any, to store; returns result.
    template <typename Store>
    int Publish(int result, Store store) const {
        if (code_) store(*code_);
        return result;
    }

private:
    std::optional<int> code_;
};

}  // namespace upnpclient

#endif
