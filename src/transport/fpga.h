/*
 * fpga.h - the six calls through which the SDK reaches a PCIe fibre card.
 *
 * The card layer (the card objects, the camera channels and the data path) uses
 * nothing else of the card's driver. Production links our own layer over the
 * driver's device node (src/transport/fpgalib); the tests link a simulated card
 * (tests/sim/fpga_sim.h) that defines the same six calls.
 *
 * A card offers numbered channels. Channel 0 carries the card's own register
 * packets; each camera behind the card uses a channel pair, data channel 1, 3, 5 ...
 * and the next channel as its control channel. Every transfer length is counted in
 * 32-bit words and every time-out in milliseconds.
 *
 * All calls may be made from several threads at once, also on one handle. A card may
 * be opened more than once; each handle is closed on its own.
 */
#ifndef KAVRIN_TRANSPORT_FPGA_H
#define KAVRIN_TRANSPORT_FPGA_H

#ifdef __cplusplus
extern "C" {
#endif

/* The card list filled by fpga_list. Entries at or above num_fpgas are zero.
 * The same record is declared by the public header kavrin.h (KAVRIN_fpga_list); the
 * guard lets a file include both. Keep the two declarations identical. */
#ifndef FPGA_INFO_LIST_DEFINED
#define FPGA_INFO_LIST_DEFINED
/* The card list holds at most this many cards. */
#define FPGA_MAX_CARDS 5
/* Size of a card's name in the card list, terminating NUL included. */
#define FPGA_NAME_LEN 16
typedef struct fpga_info_list {
  int num_fpgas;                            /* cards listed, 0 .. FPGA_MAX_CARDS */
  int id[FPGA_MAX_CARDS];                   /* the id that fpga_open takes */
  int channels[FPGA_MAX_CARDS];             /* channels of the card, channel 0 included */
  char name[FPGA_MAX_CARDS][FPGA_NAME_LEN]; /* NUL-terminated */
  int vid[FPGA_MAX_CARDS];                  /* PCI vendor ID of the card */
  int did[FPGA_MAX_CARDS];                  /* PCI device ID of the card */
} fpga_info_list;
#endif

/* One opened card. Opaque: only the six calls look inside. */
typedef struct fpga_handle fpga_handle;

/*
 * Fills *list with the cards of the machine and answers 0. Answers non-zero when
 * the driver cannot be reached (no driver on the machine) or list is null; the
 * record is then left as it was.
 */
int fpga_list(fpga_info_list *list);

/* Opens the card with the given id (from the card list). Answers null on failure. */
fpga_handle *fpga_open(int id);

/* Releases a handle of fpga_open. Null is accepted and does nothing. */
void fpga_close(fpga_handle *fpga);

/*
 * Sends `words` 32-bit words from data on `channel`, to be written at word offset
 * `destoff` of the receiving side; `last` set ends the transfer there. Waits at most
 * `timeout_ms` (0: does not wait). Answers the number of words sent: `words` when all
 * went, fewer or 0 when the time-out ended the transfer or the call was refused
 * (null handle or data, channel outside the card, negative length).
 */
int fpga_send(fpga_handle *fpga, int channel, const void *data, int words, int destoff, int last,
              long timeout_ms);

/*
 * Receives at most `words` 32-bit words on `channel` into buffer, waiting at most
 * `timeout_ms` (0: does not wait). Answers the number of words received, fewer or 0
 * when the time-out ended the transfer or the call was refused as for fpga_send.
 * Nothing is written beyond `words` words of buffer.
 */
int fpga_recv(fpga_handle *fpga, int channel, void *buffer, int words, long timeout_ms);

/* Resets the card's channels: transfers in progress end. Null does nothing. */
void fpga_reset(fpga_handle *fpga);

#ifdef __cplusplus
}
#endif

#endif /* KAVRIN_TRANSPORT_FPGA_H */
