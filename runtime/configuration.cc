/*
 * Holds the one run-wide Configuration: SetConfiguration copies a value in, and
 * CurrentConfiguration returns a reference to it.
 */
#include "runtime/configuration.h"

namespace {
Configuration g_configuration;
}  // namespace

void SetConfiguration(const Configuration& configuration) { g_configuration = configuration; }

const Configuration& CurrentConfiguration() { return g_configuration; }
