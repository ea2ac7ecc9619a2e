// The shell's own page for a page that could not be shown: what went wrong, in the user's
// language, the address and a Reload button.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/load_failure.h"

namespace tarvisk::framework {

// The languages the shell's own texts exist in.
enum class text_language { en, zh };

// The first of the user's locale names (most preferred first, as g_get_language_names gives
// them: "zh_CN.UTF-8", "en", "C") whose language the shell has texts for; English otherwise.
text_language text_language_for(const std::vector<std::string>& locale_names);

// text_language_for the user's locale, as the engine's languages are taken from it.
text_language user_text_language();

struct error_page_text {
  std::string_view title;
  std::string_view reason;
  std::string_view hint;  // what happens next; empty when nothing will
  std::string_view reload;
};

error_page_text error_page_text_for(load_failure failure, text_language language);

// The whole page for `address`. It loads nothing, and its one script (reload on the button)
// is the only one its content security policy lets run: an address cannot add markup or code.
std::string error_page_html(load_failure failure, text_language language,
                            std::string_view address);

}  // namespace tarvisk::framework
