#pragma once
// The sandbox's server, reached by the tests under qm::test beside their own helpers.
#include "sandbox/wenjuanji_standin.h"

namespace qm::test {
using namespace qm::sandbox;
}  // namespace qm::test
