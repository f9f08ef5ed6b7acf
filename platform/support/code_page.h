// Which code pages the layer can convert text of.
#pragma once

#include <cstdint>

namespace platform {

// Whether text in the code page can be converted: 1252, or a code page
// iconv knows as CPnnn.
bool ConvertibleCodePage(uint32_t codePage);

}  // namespace platform
