/*
 * Builds both models on VESPANOTBASE's constructor defaults.
 */
#include "cameras/vespanot/vespanot_models.h"

VESPANOTS_M::VESPANOTS_M() = default;
VESPANOTS_M::~VESPANOTS_M() = default;

// Runs after the base constructor, so 0 stands.
VESPANOTF_M::VESPANOTF_M() { guideportonoff = 0; }
VESPANOTF_M::~VESPANOTF_M() = default;
