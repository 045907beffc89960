// Listing formats and comment display.
#ifndef ZUPSFX_LISTING_LISTING_H
#define ZUPSFX_LISTING_LISTING_H

#include <stdint.h>

void print_list_heading();
void list_entry();
void print_list_totals();
void attribute_letters(char *buffer, unsigned attributes);
void show_comment(const char *text);
void show_header_comment();  // as it is with the a switch, else through show_comment

#endif
