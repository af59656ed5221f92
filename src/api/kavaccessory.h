// The filter-wheel order and status with the camera's filter-wheel alarm, shared by the
// filter-wheel calls and the parameter dispatch (CONTROL_CFWPORT).
#pragma once

#include <cstdint>

class KAVBASE;

// SendOrder2CFW; when the camera takes the order, arms the filter-wheel alarm for the
// position order[0]. Answers the camera's result.
uint32_t kavrin_cfw_order(KAVBASE &cam, void *handle, char *order, uint32_t length);
// GetCFWStatus; when it succeeds, disarms the alarm if status[0] is the position expected.
// Answers the camera's result.
uint32_t kavrin_cfw_status(KAVBASE &cam, void *handle, char *status);
