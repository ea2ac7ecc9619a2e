/*
 * Checks row by row how a GLib error is sorted into a load_failure, from its domain and code to
 * the kind of failure. Several codes may share one kind, and an error that fits none of the others
 * comes out as other.
 */
#include "webview/webkit/network_error.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvisk::webkit {
namespace {

using framework::load_failure;

struct error_row {
  const char* name;
  // The GLib macros used in the rows, such as G_IO_ERROR, are calls that return the quark, so they
  // run when the suite is set up.
  GQuark domain;
  int code;
  load_failure failure;
};

class classify_network_error_test : public testing::TestWithParam<error_row> {};

TEST_P(classify_network_error_test, names_the_failure) {
  // Quarks are numbers given out at run time, so the classifier gets the domain's name instead.
  // Codes mean something only within a domain: G_FILE_ERROR with the number of a refused
  // connection must give other.
  EXPECT_EQ(classify_network_error(g_quark_to_string(GetParam().domain), GetParam().code),
            GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    rows, classify_network_error_test,
    testing::Values(
        error_row{"refused", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED,
                  load_failure::connection_refused},
        error_row{"timed_out", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, load_failure::timed_out},
        error_row{"network_unreachable", G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE,
                  load_failure::network_down},
        error_row{"host_unreachable", G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE,
                  load_failure::network_down},
        error_row{"io_host_not_found", G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND,
                  load_failure::host_not_found},
        error_row{"resolver_not_found", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND,
                  load_failure::host_not_found},
        error_row{"resolver_failure", G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE,
                  load_failure::host_not_found},
        error_row{"cancelled_under_a_load", G_IO_ERROR, G_IO_ERROR_CANCELLED,
                  load_failure::connection_lost},
        error_row{"connection_closed", G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED,
                  load_failure::connection_lost},
        error_row{"tls", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, load_failure::tls},
        error_row{"other_io_error", G_IO_ERROR, G_IO_ERROR_FAILED, load_failure::other},
        error_row{"other_domain", G_FILE_ERROR, G_IO_ERROR_CONNECTION_REFUSED,
                  load_failure::other}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvisk::webkit
