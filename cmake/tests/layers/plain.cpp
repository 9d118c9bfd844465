// Always returns zero, taking no arguments and touching no state.
int plain() {
    return 0;
}
