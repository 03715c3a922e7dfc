// CTovrandMail: one mail that the service holds back for its size, as the mail robot announced
// it in a held-mail notice; CTovrandMailArray: the held-mail list, in the order the notices
// arrived.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CTovrandMail {
    int64_t received = 0;  // when the notice was read: milliseconds since 1970 UTC
    std::string id;        // the server's identifier, the subject of delete and retrieve requests
    std::string idMiddle;  // the part of the id between its dashes
    std::string to;        // the local account the mail is held for
    std::string from;
    std::string size;  // bytes, decimal text
    std::string date;  // as the server wrote it
    std::string subject;
};

typedef std::vector<CTovrandMail> CTovrandMailArray;
