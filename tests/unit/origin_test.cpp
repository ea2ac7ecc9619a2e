/*
 * Tests how addresses are read into origins, compared with the dashboard's origin and written back
 * as text. The tests are tables: each row is an address with its expected result, and the row's
 * name becomes the name of its test. Reading comes first, since the comparison and the text depend
 * on the same rules for case, default ports, international hosts and addresses without a host.
 * Where systems parse an address differently, the row carries a second expectation together with
 * the reason.
 */
#include "context/origin.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "own_addresses.h"
#include "platform_difference.h"

namespace tarvisk::context {
namespace {

using namespace std::string_literals;

using test::kDashboard;
// The ASCII form of bücher.example, which is the form origin_of gives for international hosts.
constexpr char kIdnDashboard[] = "https://xn--bcher-kva.example";

struct origin_row {
  // Becomes part of a test name, so it must be unique in its table and use only letters, digits
  // and underscores.
  const char* name;
  // A std::string rather than a char pointer, because one row holds a NUL in the middle that a
  // pointer would cut off.
  std::string input;
  const char* expected;  // "scheme host port", or "none".
  // Empty by default, so that rows on which the systems agree can leave it out.
  std::optional<platform_difference> differs{};
};
// Makes a failing test print the address; without it the test library would fall back to dumping
// the row's bytes.
void PrintTo(const origin_row& row, std::ostream* os) { *os << row.input; }

std::string describe(const std::optional<origin>& o) {
  // Turns a missing origin into "none", so accepted and refused rows go through one string
  // comparison. An IPv6 host appears without brackets, and a port of -1 means that the scheme has
  // no known default.
  return o ? o->scheme + " " + o->host + " " + std::to_string(o->port) : "none";
}

class origin_of_test : public testing::TestWithParam<origin_row> {};

TEST_P(origin_of_test, reads_scheme_host_and_port) {
  const origin_row& row = GetParam();
  // expected_here chooses between the row's common value and its platform difference; the reason
  // is printed if the comparison fails.
  EXPECT_EQ(describe(origin_of(row.input)), expected_here(row.expected, row.differs))
      << (row.differs ? row.differs->reason : "");
}

INSTANTIATE_TEST_SUITE_P(
    rows, origin_of_test,
    testing::Values(
        // accepted
        origin_row{"https_default_port", "https://dashboard.test/a", "https dashboard.test 443"},
        origin_row{"http_default_port", "http://dashboard.test", "http dashboard.test 80"},
        origin_row{"written_port", "https://dashboard.test:8443/", "https dashboard.test 8443"},
        origin_row{"upper_case", "HTTPS://DashBoard.TEST/", "https dashboard.test 443"},
        origin_row{"idn_host", "https://BÜCHER.example/", "https xn--bcher-kva.example 443"},
        origin_row{"percent_encoded_host", "https://dashboard%2Etest/", "https dashboard.test 443"},
        origin_row{"trailing_dot_kept", "https://dashboard.test./", "https dashboard.test. 443"},
        origin_row{"ipv6_host", "https://[::A]:8443/", "https ::a 8443"},
        origin_row{"user_info_up_to_last_at", "https://a@b@dashboard.test/",
                   "https dashboard.test 443",
                   platform_difference{"none",
                                       "IUri splits user information at the first '@', so the "
                                       "host it reads holds an '@' and is refused"}},
        origin_row{"lone_percent_in_query", "https://dashboard.test/?q=100%",
                   "https dashboard.test 443"},
        origin_row{"scheme_without_default_port", "foo://host/", "foo host -1"},
        // refused
        origin_row{"empty", "", "none"},
        origin_row{"relative", "dashboard.test/a", "none"},
        origin_row{"about_blank", "about:blank", "none"},
        origin_row{"data", "data:text/html,<p>hi</p>", "none"},
        origin_row{"javascript", "javascript:alert(1)", "none"},
        origin_row{"blob", "blob:https://dashboard.test/uuid", "none"},
        origin_row{"empty_host", "https:///a", "none"},
        origin_row{"no_authority", "https:dashboard.test", "none"},
        origin_row{"port_out_of_range", "https://dashboard.test:65536/", "none"},
        origin_row{"backslash_in_user_info", "https://evil.example\\@dashboard.test/", "none",
                   platform_difference{"https evil.example 443",
                                       "IUri ends the authority at a backslash, as the engine "
                                       "does, so both read the host evil.example"}},
        origin_row{"embedded_nul", "https://dashboard.test\0@evil.example/"s, "none"}),
    [](const testing::TestParamInfo<origin_row>& info) { return info.param.name; });

struct address_row {
  const char* name;
  // A plain pointer is enough here, as no row contains a NUL.
  const char* input;
  bool expected;
};
void PrintTo(const address_row& row, std::ostream* os) { *os << row.input; }

class dashboard_address_test : public testing::TestWithParam<address_row> {};

TEST_P(dashboard_address_test, decides) {
  EXPECT_EQ(is_dashboard_address(GetParam().input, kDashboard), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    rows, dashboard_address_test,
    testing::Values(
        // accepted
        address_row{"path_query_fragment", "https://dashboard.test/form?id=1#x", true},
        address_row{"upper_case", "HTTPS://DASHBOARD.TEST/a", true},
        address_row{"default_port_written", "https://dashboard.test:443/a", true},
        address_row{"user_info", "https://user:pw@dashboard.test/a", true},
        address_row{"no_path", "https://dashboard.test", true},
        // refused
        address_row{"empty", "", false}, address_row{"about_blank", "about:blank", false},
        address_row{"data", "data:text/html,hi", false},
        address_row{"javascript", "javascript:void(0)", false},
        address_row{"blob", "blob:https://dashboard.test/uuid", false},
        address_row{"http", "http://dashboard.test/", false},
        address_row{"other_port", "https://dashboard.test:8443/", false},
        address_row{"longer_host_with_dot", "https://dashboard.test.evil.example/", false},
        address_row{"longer_host", "https://dashboard.testx/", false},
        address_row{"host_only_as_user_info", "https://dashboard.test@evil.example/", false},
        address_row{"trailing_dot", "https://dashboard.test./", false},
        address_row{"ipv6", "https://[::1]/", false},
        // The "а" after "dashbo" is Cyrillic.
        address_row{"idn_look_alike", "https://dashbo\xd0\xb0rd.test/", false}),
    [](const testing::TestParamInfo<address_row>& info) { return info.param.name; });

class idn_dashboard_address_test : public testing::TestWithParam<address_row> {};

// Runs the same check against a dashboard given in its ASCII form, so a match needs the address
// converted before the comparison.
TEST_P(idn_dashboard_address_test, decides) {
  EXPECT_EQ(is_dashboard_address(GetParam().input, kIdnDashboard), GetParam().expected);
}

// BÜCHER.EXAMPLE is lowered to bücher.example and then becomes xn--bcher-kva.example, which
// matches. A plain u is another letter and so another host.
INSTANTIATE_TEST_SUITE_P(
    rows, idn_dashboard_address_test,
    testing::Values(
        // accepted
        address_row{"unicode_spelling", "https://bücher.example/x", true},
        address_row{"punycode_spelling", "https://xn--bcher-kva.example/x", true},
        address_row{"upper_case_unicode", "https://BÜCHER.EXAMPLE/", true},
        // refused
        address_row{"without_umlaut", "https://bucher.example/", false}),
    [](const testing::TestParamInfo<address_row>& info) { return info.param.name; });

struct text_row {
  const char* name;
  const char* input;
  const char* expected;
};
void PrintTo(const text_row& row, std::ostream* os) { *os << row.input; }

class origin_text_test : public testing::TestWithParam<text_row> {};

TEST_P(origin_text_test, writes_the_origin_as_pages_name_it) {
  const std::optional<origin> o = origin_of(GetParam().input);
  // Stops the test here if the address has no origin, because the next line dereferences it.
  ASSERT_TRUE(o);
  EXPECT_EQ(origin_text(*o), GetParam().expected);
}

// The port is left out when it is the scheme's own default: http with 80 drops it, http with 443
// keeps it. IPv6 hosts get back the brackets that reading removed, and a scheme without a default
// port is written without one.
INSTANTIATE_TEST_SUITE_P(
    rows, origin_text_test,
    testing::Values(
        text_row{"dashboard", "https://dashboard.test/report.html?x=1", "https://dashboard.test"},
        text_row{"default_port_written", "HTTPS://Dashboard.test:443/", "https://dashboard.test"},
        text_row{"other_port", "https://dashboard.test:8443/", "https://dashboard.test:8443"},
        text_row{"http_default", "http://dashboard.test:80/", "http://dashboard.test"},
        text_row{"http_on_443", "http://dashboard.test:443/", "http://dashboard.test:443"},
        text_row{"idn", "https://bücher.example/", "https://xn--bcher-kva.example"},
        text_row{"ipv6", "https://[::1]:8443/", "https://[::1]:8443"},
        text_row{"custom_scheme", "tarvisk://localhost/", "tarvisk://localhost"}),
    [](const testing::TestParamInfo<text_row>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvisk::context
