#pragma once
// The sandbox (every platform and the website on loopback, with sample surveys), reached by the
// tests under qm::test beside their own helpers.
#include "sandbox/sandbox.h"

namespace qm::test {
using namespace qm::sandbox;
}  // namespace qm::test
