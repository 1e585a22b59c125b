/* Reports by exit status whether any argument follows the program name. */
int main(int argc, char** argv) {
  return argc > 1 ? 0 : -1;
}
