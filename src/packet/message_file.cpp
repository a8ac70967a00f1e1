/*
 * Both readers take the block at the stream's current position, so calls must follow file order.
 */
#include "message_file.h"

message_header header_buffer;

int16_t read_text_block(FILE* file, unsigned char* destination) {
    return std::fread(destination, 1, BLOCK_SIZE, file) == BLOCK_SIZE ? 0 : 1;
}

int16_t read_header_record(FILE* file) {
    return std::fread(&header_buffer, 1, BLOCK_SIZE, file) == BLOCK_SIZE ? 0 : 1;
}
