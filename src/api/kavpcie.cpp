// The card calls of the API: direct access to a card by id, the cards the start found,
// and card register writes for a PCIe camera.
#include <atomic>
#include <cstdio>

#include "api/kavslotaccess.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/kavcam.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"

namespace {
// The handle of the direct-access calls only; the card objects never see it.
std::atomic<fpga_handle *> pcie_raw_fpga{nullptr};
}  // namespace

extern "C" {

KAVRIN_API int KAVRIN_fpga_list(fpga_info_list *list) {
  const int ret = fpga_list(list);
  if (ret != 0) KAVRIN_LOG_ERROR("the card driver cannot be reached");
  return ret;
}

KAVRIN_API uint32_t KAVRIN_fpga_open(int id) {
  fpga_handle *fpga = fpga_open(id);
  // A handle opened before stays open: the card library lets a card be opened more than once.
  pcie_raw_fpga = fpga;
  uint32_t ret = fpga != nullptr ? KAVRIN_SUCCESS : KAVRIN_ERROR;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|KAVRIN_fpga_open|id= %d ret= %d", id, static_cast<int>(ret));
  if (fpga == nullptr) {
    char reason[48];
    snprintf(reason, sizeof reason, "the card %d does not open", id);
    KAVRIN_LOG_ERROR(reason);
  }
  return ret;
}

KAVRIN_API void KAVRIN_fpga_close(void) {
  // Forgotten with its close: a later call must not use the closed handle.
  fpga_close(pcie_raw_fpga.exchange(nullptr));
}

// Without an open raw handle (none opened, or closed) nothing reaches the card library,
// which would dereference the null handle: no word moves.
KAVRIN_API int KAVRIN_fpga_send(int channel, const void *data, int words, int destoff, int last, long timeout_ms) {
  OutputDebugPrintf(
      4, "KAVRIN|PCIE|raw|***************** Using PCIE Raw Send Over SDK ****************************");
  fpga_handle *fpga = pcie_raw_fpga.load();
  return fpga != nullptr ? fpga_send(fpga, channel, data, words, destoff, last, timeout_ms) : 0;
}

KAVRIN_API int KAVRIN_fpga_recv(int channel, void *buffer, int words, long timeout_ms) {
  fpga_handle *fpga = pcie_raw_fpga.load();
  return fpga != nullptr ? fpga_recv(fpga, channel, buffer, words, timeout_ms) : 0;
}

KAVRIN_API void KAVRIN_fpga_reset(void) {
  if (fpga_handle *fpga = pcie_raw_fpga.load()) fpga_reset(fpga);
}

KAVRIN_API uint32_t GetKAVRINPCIECardNum(uint32_t *count) {
  if (count != nullptr) *count = pcie_card_num;
  OutputDebugPrintf(4, "%s | %s | %s | pcie_card_num = %d", "KAVRIN", __FILE_NAME__, __func__,
                    static_cast<int>(pcie_card_num));
  return KAVRIN_SUCCESS;
}

KAVRIN_API uint32_t GetKAVRINPCIECardVer(uint32_t card, uint32_t *year, uint32_t *month, uint32_t *day,
                                         uint32_t *sub) {
  if (card < 4) {
    if (year != nullptr) *year = pcie_card_ver_y[card];
    if (month != nullptr) *month = pcie_card_ver_m[card];
    if (day != nullptr) *day = pcie_card_ver_d[card];
    if (sub != nullptr) *sub = pcie_card_ver_s[card];
  }
  return KAVRIN_SUCCESS;
}

KAVRIN_API void SetPCIECardInfo(void *handle, uint8_t reg, uint8_t value) {
  OutputDebugPrintf(4, "KAVRIN | %s |%s | idx = %d val = %d", __FILE_NAME__, __func__, reg, value);
  uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return;
  if (cydev[index].usbtype != KAVCAM::PCIE || cydev[index].isArrayCam) return;
  KAVPCIEDEVICE *card = static_cast<KAVPCIEHANDLE *>(handle)->card;
  if (card != nullptr) card->SetCardInfo(reg, value);
}

}  // extern "C"
