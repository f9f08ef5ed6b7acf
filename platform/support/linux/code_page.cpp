/*
 * Finds the answer by opening an iconv converter and closing it again; no text is converted.
 */
#include "platform/support/code_page.h"

#include <iconv.h>

#include <string>

namespace platform {

bool ConvertibleCodePage(uint32_t codePage) {
    if (codePage == 1252) return true;
    if (codePage == 0) return false;
    iconv_t cd = iconv_open("UTF-32LE", ("CP" + std::to_string(codePage)).c_str());
    // iconv_open reports failure as -1, not as null.
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

}  // namespace platform
