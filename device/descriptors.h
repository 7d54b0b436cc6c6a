// Which descriptor numbers go where. The Modbus library waits for replies with select(),
// and select() can only watch the numbers below FD_SETSIZE (1024): a higher one aborts the
// program (glibc's checked FD_SET) or writes past the descriptor set. With up to 1024
// instruments, each holding a link and a database file, the low numbers would run out.
// So the low range is kept for the links:
//  - database files are opened above it (SQLite's "open" is replaced at start-up);
//  - an acquisition thread's link is parked above it between cycles and takes a low
//    number only for its cycle, so that 1024 links share the low numbers over time;
//  - a link is handed to the Modbus library only with a low number; when none is free
//    the open fails with its reason, and the caller tries again later.
#pragma once

#include <sys/select.h>
#include <wx/string.h>

struct _modbus;
typedef struct _modbus modbus_t;

// Descriptors from here on cannot be waited for with select().
constexpr int SELECT_FD_LIMIT = FD_SETSIZE;
// How long a link waits for a low number that other links hold for their cycles.
constexpr unsigned LOW_DESCRIPTOR_WAIT_MS = 250;

// `fd` moved to a number of SELECT_FD_LIMIT or more when the open-files limit leaves room
// (the old number is closed); otherwise `fd` unchanged. A negative fd is returned as is.
int move_above_select_range(int fd);
// `fd` moved to a number below SELECT_FD_LIMIT (the old number is closed), waiting up to
// `wait_ms` for one to become free; -1 with `fd` untouched when none did.
int move_into_select_range(int fd, unsigned wait_ms = 0);

// open(2) whose descriptor lies above the select range when there is room: the
// replacement of SQLite's "open" system call.
int open_above_select_range(const char* path, int flags, int mode);

// Connects a Modbus TCP context (made by modbus_new_tcp) to ip:port on a socket whose
// number select() can take, within the context's response timeout, as the library's own
// connect does. false with the reason in *why (when given) and the context unconnected.
bool connect_tcp_in_select_range(modbus_t* ctx, const char* ip, int port, wxString* why);
// A connected context's descriptor moved into the select range when it lies above it.
// false with the reason in *why: then the context must not be used until it succeeds.
bool link_into_select_range(modbus_t* ctx, unsigned wait_ms, wxString* why);
// A connected context's descriptor parked above the select range (an idle link).
void park_link(modbus_t* ctx);

// Raises the soft open-files limit to the hard limit; returns the soft limit in force.
long raise_open_files_limit();
// Open files the workstation needs for `instruments` acquiring instruments.
long open_files_needed(int instruments);
// The log line for a limit too low for `instruments` instruments; empty when it suffices.
wxString open_files_shortfall(long limit, int instruments);
