/*
 * Picks the constant colour or mono scheme row; both share one Model.
 */
#include "cameras/nivc/kavnivc.h"

KAVNIVC::KAVNIVC(bool colour, bool alarmwatchdog)
    : KAVGRIVNIVCBASE(colour ? kavnivc::kColourRow : kavnivc::kMonoRow, kavnivc::kNivcModel, colour, alarmwatchdog) {}

KAVNIVC::~KAVNIVC() = default;
