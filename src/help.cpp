// The help screen, one fixed text written to standard error through the descriptor layer.
#include "help.h"

#include <unistd.h>

#include "build_info.h"
#include "descriptors.h"

namespace {

// Put together by the compiler, build date and all: nothing is formatted at run time,
// so the screen needs no stack and no stdio buffer that could drop what a full or
// non-blocking standard error does not take at once. The text is fixed as users and
// their scripts know it, down to the parenthesis that "(1 <= i <=9" never closes.
constexpr char help_text[] =
    "tolvak Version " TOLVAK_VERSION ", " TOLVAK_BUILD_DATE "\n"
    "\n"
    "Copyright (C) 2026 the tolvak authors\n"
    "Report problems on the tolvak issue tracker.\n"
    "\n"
    "This program is free software; you can redistribute it and/or modify\n"
    "it under the terms of the GNU General Public License as published by\n"
    "the Free Software Foundation; either version 2 of the License, or\n"
    "(at your option) any later version.\n"
    "\n"
    "This program is distributed in the hope that it will be useful,\n"
    "but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
    "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the\n"
    "GNU General Public License for more details.\n"
    "\n"
    "You should have received a copy of the GNU General Public License along\n"
    "with this program; if not, write to the Free Software Foundation, Inc.,\n"
    "51 Franklin Street, Fifth Floor, Boston, MA 02110-1301 USA.\n"
    "\n"
    "Usage is: tolvak {-? | [-$] arg1 [arg2 ... arg35] [<input] [>output]}\n"
    "Substitutes ith command line argument for %i (1 <= i <=9\n"
    "Use %A ... %Z for next 26 command line arguments.\n"
    "Use -$ flag to use a $ instead of a % as the control character.\n"
    "Use -? to display this help.\n"
    "Returns 0 if merge successful, else error occurred\n";

} // namespace

// A failure to write the help changes nothing: the status after the help stays the same.
void write_help() { write_all(STDERR_FILENO, help_text, sizeof help_text - 1); }
