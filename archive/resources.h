// The identifiers the program reads from install.dat and the kind of each.
#pragma once

#include "archive/archive.h"

constexpr ResourceId kBannerPicture = 100;
constexpr ResourceId kCdNameBase = 5000;      // name text of CD file k is 5000 + k
constexpr ResourceId kCdContentsBase = 5100;  // contents of CD file k is 5100 + k
constexpr int kCdMaxFiles = 100;
constexpr ResourceId kReadmeFile = 10000;
constexpr ResourceId kBaseFloppyImage = 10002;
constexpr ResourceId kKernelMapFile = 10003;

enum class ResourceKind { Unknown, Text, Picture, Payload };

// The kind fixed by an identifier in use; Unknown for identifiers never read.
ResourceKind KindOfResource(ResourceId id);
const char* ResourceKindName(ResourceKind kind);
