/*
 * Runs a table of URLs through carriesPrivately and compares each answer with the expected one,
 * over schemes, letter case, loopback addresses, lookalike names and missing hosts.
 */
#include "platform/foundation/PrivateTransport.h"

#include <gtest/gtest.h>

namespace
{

TEST(PrivateTransport, OnlyTlsOrPlainHttpToThisMachineCarriesPrivately)
{
    const struct {
        const char *url;
        bool carried;
    } cases[] = {
        { "https://cards.example.org/api/", true },
        { "HTTPS://cards.example.org", true },
        { "http://cards.example.org/api/", false },
        { "http://localhost:8080/", true },
        { "http://LocalHost/", true },
        { "http://127.0.0.1:9000/", true },
        { "http://127.8.0.1/", true },
        { "http://[::1]:9000/", true },
        // Names that only look like this machine.
        { "http://localhost.example.org/", false },
        { "http://127.0.0.1.example.org/", false },
        { "http://10.0.0.1/", false },
        { "http://[::2]/", false },
        { "ftp://localhost/", false },
        { "file:///etc/passwd", false },
        { "https:///nohost", false },
        { "", false },
    };
    // Strict parsing keeps QUrl from repairing a malformed entry before it is judged. The URL is
    // printed on failure because the rows have no other label.
    for (const auto &c : cases)
        EXPECT_EQ(ns::carriesPrivately(QUrl(QString::fromLatin1(c.url), QUrl::StrictMode)), c.carried) << c.url;
}

} // namespace
