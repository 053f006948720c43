/*
 * Constructs the processor with the plain build and checks its name.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST (ProcessorShell, Builds) { VantrelProcessor p (vt::kPlainBuild); EXPECT_EQ (p.getName(), "Vantrel"); }
