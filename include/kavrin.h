/*
 * kavrin.h - the C interface of the kavrin camera SDK.
 *
 * Every exported function returns an unsigned 32-bit result unless its
 * declaration says otherwise: KAVRIN_SUCCESS, KAVRIN_ERROR or a value.
 * When a call fails, GetKAVRINLastErrorInfo-style last-error text explains why.
 */
#ifndef KAVRIN_H
#define KAVRIN_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KAVRIN_API __attribute__((visibility("default")))
#else
#define KAVRIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Return codes ---------------------------------------------------- */

#define KAVRIN_SUCCESS 0u
#define KAVRIN_ERROR 0xFFFFFFFFu
#define KAVRIN_READ_DIRECTLY 0x2001u
#define KAVRIN_FRAMEDETECT_FAILED 0xFFFFFFFEu

/* ---- Control identifiers --------------------------------------------- */

/* ---- Callbacks ------------------------------------------------------- */

/* ---- Logging and last error ------------------------------------------ */

/* ---- Library start, release and version ------------------------------ */

/* Writes the SDK version (year, month, day, subversion) through the four pointers. */
KAVRIN_API uint32_t GetKAVRINSDKVersion(uint32_t *year, uint32_t *month, uint32_t *day, uint32_t *subday);
/* Answers the build revision of the SDK. */
KAVRIN_API uint32_t GetKAVRINSDKBuildVersion(void);

/* ---- Scan, identification and firmware ------------------------------- */

/* ---- Open, initialise and close -------------------------------------- */

/* ---- Parameters and controls ----------------------------------------- */

/* ---- Single frame and live capture ----------------------------------- */

/* ---- Geometry, binning, bit depth and read modes ---------------------- */

/* ---- Cooling, accessories and status ---------------------------------- */

/* ---- Low-level access, burst, GPS, storage, gain curves ---------------- */

/* ---- PCIe card ------------------------------------------------------- */

/* ---- Shared helpers and plate solver ---------------------------------- */

/* Decodes the GPS time-stamp header at the start of a frame (at least 64 readable bytes).
 * start, end, now: Julian dates of the exposure start, end and the current time;
 * locked: 1 when the GPS receiver is locked; pulse_present: 0 when the pulse-per-second
 * signal is missing; the three sub-second parts in 0.1 us; latitude and longitude as
 * read. Null output pointers are skipped. */
KAVRIN_API void GPSInfo(const unsigned char *header, double *start, double *end, double *now, char *locked,
                        char *pulse_present, unsigned int *start_us, unsigned int *end_us, unsigned int *now_us,
                        unsigned int *latitude, unsigned int *longitude);

/* Plate-solves the image /dev/shm/solve/target.jpg (written by the caller) with the
 * program solve-field found on PATH, with the scale range in degrees of field width.
 * Writes the field centre (right ascension, declination), size and rotation as the
 * solver prints them; an output whose line did not come is left as it was. Answers
 * KAVRIN_SUCCESS when all three were read, else KAVRIN_ERROR. Reading stops once more
 * than `timeout` seconds have passed; a solver still running then is stopped.
 * arg3 to arg5 are not used. */
KAVRIN_API uint32_t KAVRINSolve(int timeout, float scale_low, float scale_high, float arg3, float arg4, float arg5,
                                float *ra, float *dec, float *width, float *height, float *rotation);

#ifdef __cplusplus
}
#endif

#endif /* KAVRIN_H */
