// The steps of an instrument's firmware update that need no window: the boot requests
// and TFTP parameters written to the instrument, the command line of the serial loader
// and the TFTP service that lets a networked instrument fetch its image.
// GlobalSetupWrapper::UpdateFirmware strings them together.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <wx/arrstr.h>
#include <wx/font.h>
#include <wx/string.h>

#include "device/tftpserver.h"

struct _modbus;
typedef struct _modbus modbus_t;

constexpr uint16_t REG_BOOT_SERIAL = 46;      // a word inside .SWVER's span, set before .BOOTREQ
constexpr uint16_t REG_BOOTREQ = 27000;
constexpr uint16_t REG_TFTPSERVER = 27001;    // 4 words, one octet each
constexpr uint16_t REG_TFTPFILENAME = 27005;  // 32 words: 64 bytes, low byte first
constexpr unsigned TFTP_NAME_WORDS = 32;
constexpr int FIRMWARE_NAME_MAX = 63;         // characters of the image's file name
constexpr int TFTP_TRANSFERS = 2;             // the instrument fetches its image twice

// The image's file name (no folder) in the 8-bit code page, as the instrument will ask
// for it: a character the code page lacks becomes "?". False when the name has more than
// FIRMWARE_NAME_MAX characters.
bool firmware_request_name(const wxString& path, wxFontEncoding encoding, std::string& bytes);
// The 64-byte block of .TFTPFILENAME: the name bytes, then zeros to the end.
void firmware_name_block(const std::string& bytes, uint16_t words[TFTP_NAME_WORDS]);

// Each step below sends nothing once the program is asked to end (g_terminating), and
// says so with false: an update that has not reached the instrument does not start during
// a close, which would cut it.

// Serial line: 1 into word 46, then 1 into .BOOTREQ; one attempt each, results not
// looked at (an instrument that has gone into its boot loader may not answer). False
// when nothing was sent.
bool request_serial_boot(modbus_t* ctx);
// Network: .TFTPSERVER := 0.0.0.0 (the instrument then asks the host that talks to it),
// then .TFTPFILENAME; false when either write failed (nothing after it was written) or
// nothing was sent.
bool write_tftp_parameters(modbus_t* ctx, const uint16_t words[TFTP_NAME_WORDS]);
// Network: 1 into .BOOTREQ; one attempt, result not looked at. False when nothing was
// sent.
bool request_tftp_boot(modbus_t* ctx);

// The workstation's end of a Modbus TCP link (the address the instrument reaches it at)
// and the instrument's end; empty when it cannot be told.
wxString link_local_address(modbus_t* ctx);
wxString link_peer_address(modbus_t* ctx);

// The loader: "fwflash" in the program folder when it is there, else the one found on
// PATH, else the bare name (whose start then fails and says so).
wxString find_fwflash(const wxString& exe_dir);
// Its argument array; the port text is one argument whatever it holds.
wxArrayString fwflash_arguments(const wxString& program, const wxString& image,
                                const wxString& port, unsigned baud, unsigned address,
                                bool reserve);

// Lines shown for datagrams that are not the instrument's read requests for its image
// (other senders, other names, write requests, malformed ones); the rest are counted.
constexpr int FIRMWARE_STRAYS_SHOWN = 20;

// Serves the image until the instrument has fetched it TFTP_TRANSFERS times. Every progress
// line goes to `line`. The wait ends wait_ms after the start or the end of the last read
// request of the instrument for its image, whatever else arrives; other datagrams are
// answered as the server does, shown up to FIRMWARE_STRAYS_SHOWN and then only counted.
// A termination request (g_terminating) ends the wait before the instrument's first read
// request is served (that request is then left unanswered), never after it. Closes the
// server. True when every transfer succeeded, after the line "Обновление
// завершено".
bool run_tftp_service(TftpServer& server, const std::string& instrument,
                      const std::function<void(const wxString&)>& line,
                      int wait_ms = TFTP_REQUEST_WAIT_MS);
