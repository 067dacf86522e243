// A weight vector as the solvers read it: a single value stands for the same
// weight everywhere, any other length is read element by element.
#ifndef QUENMORA_ESTIMATION_WEIGHTS_H
#define QUENMORA_ESTIMATION_WEIGHTS_H

namespace quenmora {

struct Weights {
    const double* values;
    int length;

    double operator[](int i) const { return length == 1 ? values[0] : values[i]; }
};

}  // namespace quenmora

#endif
