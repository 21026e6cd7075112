// SPDX-License-Identifier: BSD-3-Clause
// The words of PCP's result codes (RFC 6887 section 7.4) and of the
// library's own outcomes.
#include "upnpclient-pcp.h"

extern "C" UPNPCLIENT_API const char *QUVOPcpResultName(int resultCode) {
    switch (resultCode) {
        case QUVO_PCP_RESULT_SUCCESS:
            return "SUCCESS";
        case QUVO_PCP_RESULT_UNSUPP_VERSION:
            return "UNSUPP_VERSION";
        case QUVO_PCP_RESULT_NOT_AUTHORIZED:
            return "NOT_AUTHORIZED";
        case QUVO_PCP_RESULT_MALFORMED_REQUEST:
            return "MALFORMED_REQUEST";
        case QUVO_PCP_RESULT_UNSUPP_OPCODE:
            return "UNSUPP_OPCODE";
        case QUVO_PCP_RESULT_UNSUPP_OPTION:
            return "UNSUPP_OPTION";
        case QUVO_PCP_RESULT_MALFORMED_OPTION:
            return "MALFORMED_OPTION";
        case QUVO_PCP_RESULT_NETWORK_FAILURE:
            return "NETWORK_FAILURE";
        case QUVO_PCP_RESULT_NO_RESOURCES:
            return "NO_RESOURCES";
        case QUVO_PCP_RESULT_UNSUPP_PROTOCOL:
            return "UNSUPP_PROTOCOL";
        case QUVO_PCP_RESULT_USER_EX_QUOTA:
            return "USER_EX_QUOTA";
        case QUVO_PCP_RESULT_CANNOT_PROVIDE_EXTERNAL:
            return "CANNOT_PROVIDE_EXTERNAL";
        case QUVO_PCP_RESULT_ADDRESS_MISMATCH:
            return "ADDRESS_MISMATCH";
        case QUVO_PCP_RESULT_EXCESSIVE_REMOTE_PEERS:
            return "EXCESSIVE_REMOTE_PEERS";
        case QUVO_PCP_RESULT_NO_ANSWER:
            return "NO_ANSWER";
        case QUVO_PCP_RESULT_NO_SERVER:
            return "NO_SERVER";
        case QUVO_PCP_RESULT_LOCAL_FAILURE:
            return "LOCAL_FAILURE";
        case QUVO_PCP_RESULT_NOT_MAPPED:
            return "NOT_MAPPED";
        default:
            return "UNKNOWN";
    }
}
