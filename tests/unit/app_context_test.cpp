/*
 * Checks what build_context puts into an app_context and which errors it reports. Two tests call
 * it without arguments and compare the identity, package, security and packaging values with those
 * the application ships. The row test passes in an origin and a version and compares a single
 * string: the development address if the build succeeds, the error message if not. A result's
 * value is read only after ok() has held.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform_difference.h"
#include "tarvisk/build_config.h"

namespace tarvisk::context {
namespace {

TEST(app_context_test, carries_the_shipped_identity_and_package) {
  const result<app_context> built = build_context();
  ASSERT_TRUE(built.ok()) << built.message();
  // built stays a named local that lives to the end of the test, so whatever context refers to
  // stays alive with it.
  const app_context& context = built.value();

  EXPECT_EQ(context.product_name(), "Tarvisk");
  EXPECT_EQ(context.version(), "0.1.0");
  EXPECT_EQ(context.identifier(), "com.quenda.mirola");
  // std::nullopt means unset, which is not the same as empty: an optional holding "" would fail
  // this check.
  EXPECT_EQ(context.config().identity.main_executable_name, std::nullopt);
  EXPECT_EQ(context.config().identity.schema, std::nullopt);

  EXPECT_EQ(context.package().name, "Tarvisk");
  // The version again, now as numbers with nothing after the third. The outer parentheses are
  // needed because the macro would otherwise take the commas inside the braces as separators
  // between its arguments.
  EXPECT_EQ(context.package().version, (semver{0, 1, 0, {}, {}}));
  EXPECT_EQ(context.package().authors, "you");
  EXPECT_EQ(context.package().description, "A desktop application");
  EXPECT_EQ(context.package().build_package_name, "app");
}

// Pins the settings that leave features off or unset, so turning one on in the shipped
// configuration also means changing this test.
TEST(app_context_test, configures_no_windows_and_no_security_features) {
  const result<app_context> built = build_context();
  ASSERT_TRUE(built.ok()) << built.message();
  const configuration& config = built.value().config();

  EXPECT_TRUE(config.app.windows.empty());
  const security_settings& security = config.app.security;
  EXPECT_EQ(security.csp, std::nullopt);
  EXPECT_EQ(security.dev_csp, std::nullopt);
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_FALSE(security.keep_policy_as_written);
  EXPECT_TRUE(security.additional_headers.empty());
  EXPECT_FALSE(security.asset_protocol.enabled);
  EXPECT_TRUE(security.asset_protocol.allowed_paths.empty());
  EXPECT_EQ(security.ipc, ipc_pattern::plain);
  EXPECT_TRUE(security.capabilities.empty());
  EXPECT_EQ(config.app.tray_icon, std::nullopt);
  EXPECT_FALSE(config.app.global_script_api);
  EXPECT_FALSE(config.app.macos_private_api);
  EXPECT_FALSE(config.app.identifier_as_gtk_application_id);

  EXPECT_EQ(config.build.frontend.kind, frontend_kind::folder);
  // Compared as written: the location stays a relative path and is not resolved to a full one.
  EXPECT_EQ(config.build.frontend.location, "../web");
  EXPECT_EQ(config.packaging.runtime_install.kind, runtime_install_kind::online_installer);
  EXPECT_TRUE(config.packaging.runtime_install.silent);
  EXPECT_TRUE(config.plugins.empty());
}

struct build_input {
  const char* dashboard_origin;
  const char* version;
};

// One string serves both outcomes. A row that should be refused but builds compares an address
// with an error text, so it fails without a separate check of ok().
struct build_row {
  const char* name;
  build_input input;
  std::string expected;  // The development address when built, else the error text.
  // Left out by rows whose result is the same on both systems.
  std::optional<platform_difference> differs{};
};
void PrintTo(const build_row& row, std::ostream* os) {
  *os << row.input.dashboard_origin << ' ' << row.input.version;
}

// Shared by the three rows that fail on the address. Their messages agree on both systems up to
// the quoted address and the colon after it; only the parser's words that follow differ.
constexpr char kParserReason[] = "the reason is the system URL parser's own";

class build_context_test : public testing::TestWithParam<build_row> {};

TEST_P(build_context_test, parses_address_then_version) {
  const build_row& row = GetParam();
  const result<app_context> built = build_context(row.input.dashboard_origin, row.input.version);
  // The reason is read only if the row has a difference, and shows up only when the comparison
  // fails.
  EXPECT_EQ(built.ok() ? built.value().config().build.development_address : built.message(),
            expected_here(row.expected, row.differs))
      << (row.differs ? row.differs->reason : "");
}

// The origin gets a "/" before it is parsed, which is why even the refused "dashboard.test" is
// quoted as "dashboard.test/". The address is checked before the version: with "dashboard.test"
// and "0.1" both wrong, only the address is reported. Port 65536 is one above the highest valid
// port, 65535. The text around it is split after "\x98" because a hex escape takes in all hex
// digits that follow and would swallow 65536.
INSTANTIATE_TEST_SUITE_P(
    rows, build_context_test,
    testing::Values(
        // accepted
        build_row{"this_build",
                  {build::kDashboardOrigin, build::kVersion},
                  std::string(build::kDashboardOrigin) + "/"},
        build_row{"idn_origin",
                  {"https://xn--bcher-kva.example", "1.0.0-rc.1"},
                  "https://xn--bcher-kva.example/"},
        // refused
        build_row{"relative_address",
                  {"dashboard.test", "0.1.0"},
                  "invalid development address \"dashboard.test/\": URI is not absolute, and no "
                  "base URI was provided",
                  platform_difference{"invalid development address \"dashboard.test/\": not an "
                                      "absolute URL (CreateUri: 0x80070057)",
                                      kParserReason}},
        build_row{"port_out_of_range",
                  {"https://dashboard.test:65536", "0.1.0"},
                  "invalid development address \"https://dashboard.test:65536/\": Port "
                  "\xe2\x80\x98"
                  "65536\xe2\x80\x99 in URI is out of range",
                  platform_difference{"invalid development address "
                                      "\"https://dashboard.test:65536/\": not an absolute URL "
                                      "(CreateUri: 0x80070057)",
                                      kParserReason}},
        build_row{"bad_version",
                  {"https://dashboard.test", "0.1"},
                  "invalid version \"0.1\": expected major.minor.patch"},
        build_row{"address_before_version",
                  {"dashboard.test", "0.1"},
                  "invalid development address \"dashboard.test/\": URI is not absolute, and no "
                  "base URI was provided",
                  platform_difference{"invalid development address \"dashboard.test/\": not an "
                                      "absolute URL (CreateUri: 0x80070057)",
                                      kParserReason}}),
    [](const testing::TestParamInfo<build_row>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvisk::context
