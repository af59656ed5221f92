"""The enumeration Control."""
import enum

import pytest

from tovix_kavrin.kavrindriver import Control

NAMES = """
CONTROL_BRIGHTNESS CONTROL_CONTRAST CONTROL_WBR CONTROL_WBB CONTROL_WBG CONTROL_GAMMA CONTROL_GAIN
CONTROL_OFFSET CONTROL_EXPOSURE CONTROL_SPEED CONTROL_TRANSFERBIT CONTROL_CHANNELS CONTROL_USBTRAFFIC
CONTROL_ROWNOISERE CONTROL_CURTEMP CONTROL_CURPWM CONTROL_MANULPWM CONTROL_CFWPORT CONTROL_COOLER
CONTROL_ST4PORT CAM_COLOR CAM_BIN1X1MODE CAM_BIN2X2MODE CAM_BIN3X3MODE CAM_BIN4X4MODE CAM_MECHANICALSHUTTER
CAM_TRIGER_INTERFACE CAM_TECOVERPROTECT_INTERFACE CAM_SINGNALCLAMP_INTERFACE CAM_FINETONE_INTERFACE
CAM_SHUTTERMOTORHEATING_INTERFACE CAM_CALIBRATEFPN_INTERFACE CAM_CHIPTEMPERATURESENSOR_INTERFACE
CAM_USBREADOUTSLOWEST_INTERFACE CAM_8BITS CAM_16BITS CAM_GPS CAM_IGNOREOVERSCAN_INTERFACE
KAVRIN_3A_AUTOEXPOSURE KAVRIN_3A_AUTOFOCUS CONTROL_AMPV CONTROL_VCAM CAM_VIEW_MODE CONTROL_CFWSLOTSNUM
IS_EXPOSING_DONE ScreenStretchB ScreenStretchW CONTROL_DDR CAM_LIGHT_PERFORMANCE_MODE CAM_KAVDOR_GUIDE_MODE
DDR_BUFFER_CAPACITY DDR_BUFFER_READ_THRESHOLD DefaultGain DefaultOffset OutputDataActualBits
OutputDataAlignment CAM_SINGLEFRAMEMODE CAM_LIVEVIDEOMODE CAM_IS_COLOR hasHardwareFrameCounter
CONTROL_MAX_ID CAM_HUMIDITY
""".split()
# 0 to 60 without 38, then 94 and 62.
NUMBERS = [n for n in range(61) if n != 38] + [94, 62]


def test_members_in_order_with_tuple_values():
    # Catches a member missing, added, moved or numbered wrongly, and plain-int values.
    assert [(m.name, m.value) for m in Control] == [(name, (n,)) for name, n in zip(NAMES, NUMBERS)]
    assert issubclass(Control, enum.Enum) and not issubclass(Control, int)
    assert str(Control.CONTROL_GAIN) == "Control.CONTROL_GAIN"
    assert Control.__module__ == "tovix_kavrin.kavrindriver"


@pytest.mark.parametrize(
    "value, member",
    [
        ((6,), Control.CONTROL_GAIN),
        ((94,), Control.CONTROL_MAX_ID),
        ((62,), Control.CAM_HUMIDITY),
        (6, None),
        ((38,), None),
        ((61,), None),
        ((1024,), None),
    ],
)
def test_lookup_by_value(value, member):
    # Catches lookups by the plain number, and members for the numbers that have none.
    if member is None:
        with pytest.raises(ValueError):
            Control(value)
    else:
        assert Control(value) is member
