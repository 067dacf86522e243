# Makevars used (through R_MAKEVARS_USER) by tools/sanitize.sh: compiles and
# links the package with AddressSanitizer and UndefinedBehaviorSanitizer.
SAN_FLAGS = -fsanitize=address,undefined -fno-omit-frame-pointer
CXX17FLAGS = -g -O1 $(SAN_FLAGS)
LDFLAGS = $(SAN_FLAGS)
