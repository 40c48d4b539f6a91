/*
 * Entry point; bin_main runs the application and exits without returning here.
 */
#include "lib/startup.hpp"

int main() {
    return hk::lib::bin_main();
}
