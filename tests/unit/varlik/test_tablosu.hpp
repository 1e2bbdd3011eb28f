// A table packed by the build from many files of the source tree, so that the
// packer's perfect hash is exercised beyond the program's two pages.
#pragma once

#include "arayuz/varliklar.hpp"

namespace perlo::test {

extern const GomuluVarliklar COK_GIRDILI_TABLO;

}  // namespace perlo::test
