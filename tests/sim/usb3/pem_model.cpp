/*
 * Two constructors that pass a frame shape to CommandModel and add nothing of their own.
 */
#include "sim/usb3/pem_model.h"

namespace sim {

PemModel::PemModel(uint32_t width, uint32_t height, uint32_t binned_width, uint32_t hdr_width)
    : CommandModel({width, height, false, false, DdrCounter::Odra, binned_width, hdr_width}) {}

PemModel::PemModel(Shape shape) : CommandModel(shape) {}

}  // namespace sim
