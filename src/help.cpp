// The help screen, written to standard error piece by piece.
#include "help.h"

#include <cstdio>

void write_help() {
    std::fprintf(stderr, "tolvak Version %s, %s\n", TOLVAK_VERSION, TOLVAK_BUILD_DATE);
    std::fputs("\n"
               "Copyright (C) 2026 the tolvak authors\n"
               "Report problems on the tolvak issue tracker.\n"
               "\n",
               stderr);
    std::fputs("This program is free software; you can redistribute it and/or modify\n"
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
               "\n",
               stderr);
    std::fputs("Usage is: tolvak {-? | [-$] arg1 [arg2 ... arg35] [<input] [>output]}\n", stderr);
    std::fprintf(stderr, "Substitutes ith command line argument for %ci (1 <= i <=9\n", '%');
    std::fprintf(stderr, "Use %cA ... %cZ for next 26 command line arguments.\n", '%', '%');
    std::fputs("Use -$ flag to use a $ instead of a % as the control character.\n"
               "Use -? to display this help.\n"
               "Returns 0 if merge successful, else error occurred\n",
               stderr);
}
