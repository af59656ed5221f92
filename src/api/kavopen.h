// Open, initialise and close of a camera: internals shared with the opening of array members.
#pragma once

// Applies the [user_config] switches of kavrin.ini to a camera just opened (`handle`),
// through the parameter calls; their results are ignored.
void doUserConfig(void *handle);
