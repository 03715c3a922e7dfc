// The five numbers of the gateway's status line ("chk a b c d e", the first reply line of a
// login), in the order the session keeps them. Position in the line: pending download 1,
// upload offset 2, mail waiting 3, upload checksum 4, ini checksum 5.
#pragma once

#include <cstdint>

struct CGatewayStatus {
    // Not 0: the gateway holds a download batch for this user that the client has not
    // confirmed.
    int32_t pendingDownload = 0;
    // Bytes of the client's upload batch that the gateway already holds (0: none).
    int32_t uploadOffset = 0;
    // Checksum of the upload batch the gateway last received whole.
    int32_t uploadChecksum = 0;
    // Not 0: mail or files wait on the gateway for this user.
    int32_t mailWaiting = 0;
    // Checksum of the gateway's copy of "Net.Ini" (0: none).
    int32_t iniChecksum = 0;
};
