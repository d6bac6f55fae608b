#include "Signals.h"
#include <gtest/gtest.h>
