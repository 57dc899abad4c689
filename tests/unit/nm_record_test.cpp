// The record's NetworkManager field: what a run writes is read back whole, and anything else in
// the field is not taken for a profile (the next start then deletes nothing through it).
#include <gtest/gtest.h>

#include "netsetup/nm_client.h"

namespace qx {
namespace {

constexpr const char* kOurs = "7d9396f9-e6c0-44f3-be4e-4778c6e86610";
constexpr const char* kBefore = "aa38bf5e-9201-4659-9cba-914359b9f6cb";

TEST(NmRecord, WhatIsWrittenIsReadBack) {
    for (const char* previous : {kBefore, ""}) {
        SCOPED_TRACE(previous);
        NmTemporaryProfile written;
        written.uuid = kOurs;
        written.previous_uuid = previous;
        NmTemporaryProfile read;
        ASSERT_TRUE(ParseNmRecord(FormatNmRecord(written), &read)) << FormatNmRecord(written);
        EXPECT_EQ(read.uuid, kOurs);
        EXPECT_EQ(read.previous_uuid, previous);
    }
}

TEST(NmRecord, AnythingElseIsNoProfile) {
    const std::string ours = kOurs;
    for (const std::string& text :
         {std::string(), ours, ours + " " + kBefore + " extra", "- " + ours, ours + " /etc/passwd",
          "x" + ours + " -", std::string("deadbeef -"), ours + " " + std::string(80, 'a')}) {
        SCOPED_TRACE(text);
        NmTemporaryProfile read;
        EXPECT_FALSE(ParseNmRecord(text, &read));
        EXPECT_EQ(read.uuid, "");
    }
}

}  // namespace
}  // namespace qx
