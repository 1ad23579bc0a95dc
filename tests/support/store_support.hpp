#pragma once

// Kept for the tests not yet moved to store_fixture.hpp.
#include "support/store_fixture.hpp"
