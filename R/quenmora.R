#' Sparse paired concentration matrix
#'
#' Estimates the concentration (inverse covariance) matrix of 2p variables
#' that form two groups of p, with a weighted lasso penalty and a symmetry
#' (fusion) penalty on the differences between paired entries. See
#' [quenmora-package] for the model.
#'
#' @section Pairing convention:
#' By default rows and columns `1..p` of `S` (or columns `1..p` of `data`)
#' are the first group, `p+1..2p` the second, and variable `k` is paired with
#' variable `p + k`. With `pairs` the pairing comes from the names instead:
#' either a list of two character vectors, the first and the second member
#' of each pair (`list(c("a_t1", "b_t1"), c("a_t2", "b_t2"))`), or two
#' suffixes that mark the groups (`c("_t1", "_t2")`: `a_t1` is paired with
#' `a_t2`). Every variable must be in exactly one pair, and every name must
#' be found. The variables are then put in paired order (the first members
#' in the order given, or in the order of the columns for suffixes, then
#' their partners): the estimate, its dimnames and every accessor are in that
#' order, with the user's names, and `preprocessing$pairs` lists the pairs.
#' A `lambda1` matrix is given in the order of the variables as given (it is
#' reordered with them); a `lambda1` vector is in the paired order.
#'
#' Without `pairs`, the column names are checked against the pairing by
#' position: when they show another pairing (a shared stem with two
#' suffixes or prefixes, such as `calm_t1` and `calm_t2` standing in other
#' positions), the call stops with an error of class
#' "quenmora_error_argument" that names the pairing the names suggest and
#' the `pairs` to give; columns that fit no pair (an `id`, a `study`) are
#' named in it. Duplicated or missing column names are refused.
#'
#' Weights follow the names too: a `lambda1` matrix with dimnames is matched
#' to the variables by name, and a named `lambda2` vector to the restricted
#' pairs by their labels, the name of the first member for a vertex pair
#' (`"a_t1"`) and `"<row>~<column>"` for the inside or across pair whose
#' first entry is that row and column of the paired order (`"a_t1~b_t1"`,
#' `"a_t1~b_t2"`). Names that are not the variables' (or the pairs') are
#' refused.
#'
#' @section Data preparation:
#' *Standardising.* With `data`, the variables are standardised by default
#' (`standardize = "pair"`), as users of other graphical-model software
#' expect (the graphical lasso is usually run on the correlation matrix):
#' without it the units of the variables decide which entries the lasso
#' keeps. The fusion penalty compares paired entries, so both members of a
#' pair are divided by one common scale, the square root of their mean
#' variance: the units of each pair are removed while the ratio of the two
#' members is kept, so a pair measured twice on the same scale (an item at
#' two time points, a left and a right measurement) is compared as it was
#' measured. `standardize = "variable"` divides each variable by its own
#' standard deviation (`S` becomes the correlation matrix): paired entries
#' are then compared as correlations, and two entries that are equal after
#' standardising are generally not equal in the original units. `"none"`
#' keeps `S` as it is. For `S` input the default is `"none"`. The estimate is
#' the concentration matrix of the variables on the scale asked for: with
#' `"pair"` or `"variable"` that of the standardised variables, whose scales
#' are in `preprocessing$sd` (the concentration matrix in the original
#' units is `D^-1 X D^-1`, D the diagonal matrix of the scales; with
#' `"pair"` it has the same zeros and the same fused pairs). Partial
#' correlations and the graph do not depend on the choice of scale.
#'
#' *Missing values* in `data` are refused unless `na_action` says what to
#' do: `"complete"` drops the rows with a missing value (their number is in
#' `preprocessing$n_dropped`, and `nobs` counts the rows kept); `"pairwise"`
#' computes each entry of `S` from the rows where both variables are
#' observed (divisor their number; a variance from all the observed values
#' of its variable). Such a matrix need not be positive semidefinite; when
#' it is not, it is repaired on the correlation scale: the pairwise
#' correlation matrix `C = D^-1 S D^-1`, D the diagonal matrix of the
#' standard deviations `sqrt(diag(S))`, is replaced by its nearest positive
#' semidefinite matrix in the Frobenius norm (its eigendecomposition with
#' the negative eigenvalues set to zero), and `S` by `D C D`. That is the
#' positive semidefinite matrix nearest to `S` in the Frobenius norm of the
#' standardised entries, the sum of `(X[i, j] - S[i, j])^2 / (S[i, i] S[j, j])`.
#' Unlike the nearest matrix in the units of the data, it does not depend on
#' the units of the variables: the standardised `S`, and so the estimate and
#' the graph, are the same whatever units the variables are measured in. The
#' repair can raise the variances slightly (the diagonal of `C` grows above
#' 1). `nobs` is then the smallest number of rows behind an entry. Infinite
#' values and non-numeric columns are always refused.
#'
#' @section Rank-based input:
#' With `data`, `cor` chooses the matrix the model is fitted to. "pearson"
#' (the default) is the sample covariance. The other four estimate the
#' correlation matrix of a latent Gaussian vector whose margins the data
#' show only through unknown increasing transforms (a Gaussian copula, or
#' nonparanormal model), so that skewed variables and ordinal items such as
#' Likert ratings can be used through their ranks or categories:
#' \itemize{
#'   \item "npn": the nonparanormal transform. Each column becomes its normal
#'     scores `qnorm(F(x))`, F the empirical distribution function `rank / N`
#'     (mid-ranks for ties) truncated to `[delta, 1 - delta]` with
#'     \eqn{\delta = 1 / (4 N^{1/4} \sqrt{\pi \log N})}{delta = 1 / (4 N^(1/4) sqrt(pi log N))},
#'     and `S` is the covariance of the scores, standardised as
#'     `standardize` says;
#'   \item "spearman": \eqn{2 \sin(\pi r / 6)}{2 sin(pi r / 6)} of Spearman's
#'     rank correlation r (the Pearson correlation of mid-ranks);
#'   \item "kendall": \eqn{\sin(\pi \tau / 2)}{sin(pi tau / 2)} of Kendall's
#'     tau-b (which corrects for ties), computed in O(N log N) per pair of
#'     variables (about 2 seconds for 2p = 200 and N = 2000);
#'   \item "polychoric": the polychoric correlations (tetrachoric for binary
#'     items), which model each item as a latent Gaussian variable cut into
#'     its categories at thresholds: the thresholds come from the item's
#'     proportions, and each pair's correlation maximises the likelihood of
#'     its table of counts. They are computed by the suggested package
#'     lavaan (`lavaan::lavCor()`); without it the call stops with an error
#'     of class `quenmora_error_missing_package` naming `cor`. An item may
#'     have at most 10 categories (distinct values, in their numeric
#'     order; unused codes do not count); a column with more is refused with
#'     a pointer to "npn". About 1 second for 2p = 40 items and 5 seconds
#'     for 2p = 72 (N = 400 to 1000), which [stars_select()],
#'     [cv_select()], [bootstrap_edges()] and [invariance_test()] spend again
#'     on every subsample, fold, resample or swapped copy.
#' }
#' *Which input for which variables.* For continuous variables, and for
#' ordinal ones with many categories (say 8 or more) that are skewed or of
#' unknown scale, use "npn", "spearman" or "kendall": with few ties the
#' three bridges are close to exact. For binary items and ordinal items of
#' few categories (up to about 7), use "polychoric": with most pairs of rows
#' tied, the rank bridges, exact only for continuous variables, are biased
#' (normal scores and the Spearman bridge towards zero). On yes/no items the
#' Spearman bridge attenuates the most:
#' where the latent correlation is 0.8 it gives about 0.6, barely above the
#' phi coefficient of the coded items, which is what "npn" gives (the
#' correlation of two-valued scores); Kendall's bridge gives about 0.8 for
#' items split near the median (where it equals the tetrachoric
#' correlation), less for skewed ones. In the simulation of the package's
#' bench/latent.md (binary and four-category items cut from a latent
#' Gaussian paired model) "polychoric" estimated the latent correlations
#' without bias and the latent partial correlations better than "npn" and
#' "spearman" in every setting; Kendall's bridge, whose correlations were
#' off by up to 0.04 on four categories, gave graphs as good or slightly
#' better, but intervals of [edge_tests()] further from their level.
#'
#' The bridged and the polychoric matrices have a unit diagonal but need not
#' be positive semidefinite; when one has a negative eigenvalue it is
#' replaced by the matrix with the same eigenvectors and its eigenvalues
#' raised to at least 0.001, rescaled to a unit diagonal
#' (`preprocessing$repaired` is then `TRUE` and print() says so). A
#' variable without variation keeps a zero row and column, as with Pearson
#' input. The estimate is then the concentration matrix of the latent
#' variables (on the correlation scale), and its zeros are the conditional
#' independences of the latent Gaussian vector.
#'
#' Ordered factors in a data frame are taken with rank-based input as their
#' integer codes (their level order); with "pearson" they are refused with a
#' message that points to these options (unordered factors are always
#' refused). Missing values: "spearman" and "kendall" use complete rows
#' (`na_action = "complete"`); "npn" and "polychoric" also allow
#' `"pairwise"` ("npn": each column's scores from its observed values, then
#' the pairwise covariance; "polychoric": each item's thresholds from its
#' observed values and each pair's correlation from the rows where both are
#' observed). `cor` needs `data`: a matrix given as `S` is used as it is.
#' print() names the input when it is rank-based, and `preprocessing$cor`
#' records it. [quenmora_path()] keeps it for [stars_select()] and
#' [cv_select()], which recompute it on every subsample and training fold.
#' [edge_tests()] says how its intervals change with it.
#'
#' @section Scaling and tuning values:
#' The solver works on a standardised copy of the problem. Each pair of
#' variables `(k, p + k)` gets one unit u_k, the power of two nearest (on the
#' log scale) to the square root of the mean over the pair of
#' `S[i, i] + lambda1[i, i]` (the diagonal of the inverse of the estimate
#' when nothing else binds; u = 1 when that mean is 0). With D the diagonal
#' matrix of the inverse units of the 2p variables, the solver gets
#' `D S D`, the lasso weight `lambda1[i, j] / (u_i u_j)` for entry
#' `(i, j)` and the fusion weight `lambda2 / (u_r u_c)` for a restricted pair
#' whose cells lie in rows and columns of the pairs r and c (the two cells of
#' a pair have the same factor, since partners share their unit, so fusion
#' remains the same problem); its solution X~ gives the estimate `D X~ D`.
#' Substituting X = D X~ D in the objective shows that this is an exact
#' change of variables, and since every factor is a power of two the
#' rescaling itself is exact in floating point: rescaling a pair of
#' variables (or all of them) by a power of two, with the weights rescaled
#' to match, changes the estimate by exactly the matching factors. Variables
#' on very different scales (say variances 1e-8 and 1, or 1e200 and
#' 1e-200) are thus solved as accurately as variables of one scale. A problem
#' whose estimate would overflow or underflow double precision is refused.
#' The units are returned as `solver_units` (not to be confused with
#' `preprocessing$sd`, the standard deviations the data were divided by).
#'
#' The tuning values `rho1`, `rho2`, `eps_abs` and `eps_rel` refer to this
#' standardised problem; their defaults were chosen by measurement on
#' simulated problems with p from 5 to 200. `rho1` and `rho2` must lie in
#' the range from 1e-4 to 1e4: far outside, the solver can meet its
#' stopping test long
#' before the estimate is right.
#'
#' The run stops when the primal residual (the distance between the
#' estimate `X` and its sparse split copy) and the dual residual are both
#' below their tolerances, `eps_abs * sqrt(p(2p+1)) + eps_rel * size`, where
#' size is the norm of the iterates (primal) or of the scaled dual (dual).
#'
#' @section Screening:
#' With `screen = TRUE` the problem is split, before any iteration, into
#' blocks of variables that the penalty leaves connected, and only the blocks
#' are solved; the estimate is exactly zero between blocks. The split is
#' exact: it changes the result only within the solver's tolerance.
#'
#' *Weight convention.* The penalty sums over all entries of the matrix, as
#' the graphical lasso does: the lasso term is
#' \eqn{\sum_{i,j} w_{ij} |X_{ij}|}{sum over all (i, j) of w_ij |X_ij|}, so an
#' off-diagonal weight acts on `X[i, j]` and on `X[j, i]` (a weight given in
#' the paired vector, one per distinct entry, serves both), and a restricted
#' pair off the diagonal, `(a, b)`, is fused in both triangles,
#' \eqn{\lambda_2 (|X_a - X_b| + |X_{a'} - X_{b'}|)}{lambda2 (|X_a - X_b| +
#' |X_a' - X_b'|)} with `a'`, `b'` the transposed cells (a vertex pair counts
#' once). With G = X^-1 - S, the optimality conditions for an off-diagonal
#' entry then read \eqn{G_{ij} \in w_{ij}\,\partial|X_{ij}| + \lambda_2\,\partial|X_a -
#' X_b|}{G_ij in w_ij d|X_ij| + lambda2 d|X_a - X_b|} (the factor 2 of the
#' symmetric entry appears on both sides and cancels).
#'
#' *The rule.* Join two variables i != j when both entries `(i, j)` of a
#' would-be block-diagonal X can not be zero, namely
#' \itemize{
#'   \item for an entry outside the restricted classes (or with zero fusion
#'     weight, and always for the entries `(k, p+k)`) when \eqn{|S_{ij}| >
#'     w_{ij}}{|S_ij| > w_ij};
#'   \item for a restricted pair `(a, b)` with fusion weight \eqn{\lambda_2
#'     > 0}{lambda2 > 0} when no t in \eqn{[-\lambda_2, \lambda_2]}{[-lambda2,
#'     lambda2]} gives both \eqn{|S_a + t| \le w_a}{|S_a + t| <= w_a} and
#'     \eqn{|S_b - t| \le w_b}{|S_b - t| <= w_b} (then both cells of the pair
#'     are joined);
#' }
#' and join every variable k to its partner p + k. The blocks are the
#' connected components of this graph.
#'
#' *Why it is exact.* (1) A component is closed under the group swap, since
#' it holds the partner of each of its members. Hence the two cells of a
#' restricted pair, `(r, c)` and `(p+r, p+c)` or `(r, p+c)` and `(c, p+r)`,
#' lie both inside one block or both between blocks. (2) Order each block
#' as a paired problem: its first-group members increasing, then their
#' partners in the same order. This keeps every pair class and its order
#' (an inside pair stays inside, an across pair with `c > r` stays across), so
#' the block's problem is the same paired problem with the weights and
#' restricted pairs that fall inside it. (3) Let X be block diagonal with
#' each block the solution of its own problem. Its inverse is block diagonal
#' too, so inside a block the optimality conditions are the block's own,
#' which hold. Between blocks X and its inverse are zero and the conditions
#' read \eqn{-S_{ij} = w_{ij} s_{ij} + \lambda_2 g}{-S_ij = w_ij s_ij + lambda2 g}
#' with \eqn{s_{ij}, g \in [-1, 1]}{s_ij, g in [-1, 1]} and, for a restricted
#' pair, the same g with the opposite sign for its second cell: solvable
#' exactly when the pair was not joined. The problem being strictly convex,
#' this X is its unique solution. Without fusion the rule is the graphical
#' lasso's \eqn{|S_{ij}| > w_{ij}}{|S_ij| > w_ij}; fusion can only split
#' further. The rule is sharp: when a joined entry (or pair) is the only
#' link between two groups of variables, the solution links them too (the
#' entry, or one entry of the pair, is non-zero), as the conditions above
#' fail. Only the partner links are kept where no fusion needs them, since
#' the routine solves paired problems.
#'
#' All blocks use the units of the full problem. A block of one pair is a
#' 2 x 2 problem. Each block stops on its own residual tests; the zero
#' tolerance of the accessors uses the largest `eps_primal` over the blocks.
#'
#' @section Threads:
#' `options(quenmora.threads = n)` runs the Cholesky factorisation and the
#' inverse of every Newton step (`algorithm = "newton"`, the default) on `n`
#' threads. Both are of order \eqn{(2p)^3}{(2p)^3} and take most of the time of
#' a large fit; `bench/threads.md` in the sources gives the elapsed times of
#' one fit with 1 and 2 threads at 2p = 1600 and 4000. The option is read
#' at each call of `quenmora()` and of the functions that fit through it
#' ([quenmora_path()], [stars_select()], [cv_select()],
#' [bootstrap_edges()], [invariance_test()]), and holds for that call only;
#' it must be a whole number >= 1 (otherwise an error of class
#' "quenmora_error_option" names it). The default, 1, starts no thread.
#' The estimate is the same up to rounding whatever the count. The ADMM
#' algorithms, the screening and the coordinate descent run on one thread,
#' and so do the kernels of blocks of fewer than 128 variables, where
#' threads cost more than they save. The threads come from OpenMP: a build
#' without it runs on one thread whatever the option says, and OpenMP's
#' thread limit (the environment variable `OMP_THREAD_LIMIT`) caps the
#' count. A process forked from one that has run a fit on several threads
#' (a worker of `future::multicore` or of [parallel::mclapply()]) fits on
#' one thread: OpenMP's threads do not survive a fork, and the OpenMP
#' runtime would wait for them forever.
#'
#' Threads and a parallel `future` plan multiply: the workers of a plan
#' (one fit at a time each) use the calling session's count, so that w
#' workers with n threads each keep up to w x n cores busy (forked workers
#' only until the session itself has run a fit on several threads). Keep
#' the product within the machine's cores ([parallel::detectCores()]): on
#' two cores, two workers for many small fits, or two threads for a few
#' large ones.
#'
#' @section Vector kernels:
#' The Newton solver's two hot kernels, the Cholesky factorisation with the
#' inverse and the coordinate descent of each Newton direction, are built
#' twice: for any CPU, and for CPUs with 256-bit vectors and fused
#' multiply-add (AVX2 and FMA, on x86-64; built with GCC outside Windows).
#' The CPU is asked when the package first fits, and the second build runs
#' where it can: a sparse fit at 2p = 400 to 1600 then takes about 0.6 of
#' the time, the densest fits of a path about 0.8. The two give the same
#' estimate up to rounding. `options(quenmora.wide_kernels = FALSE)` keeps
#' to the first, for results equal to the last bit across machines with and
#' without these instructions (a cluster of mixed nodes, say); it is read
#' like `quenmora.threads`, is passed to the workers of a future plan in the
#' same way, and must be `TRUE` or `FALSE` (otherwise an error of class
#' "quenmora_error_option" names it).
#'
#' From 2p = 48 on, the coordinate descent keeps its running products (the
#' cross terms of each Newton step's model) in single precision, which
#' halves its memory traffic; the gradient, the estimate and the optimality
#' certificate stay in double precision, and a step the single-precision
#' products do not serve is solved again in double, so the estimate meets
#' the same tolerance. A sparse fit at 2p = 1600 takes about 0.75 of the
#' time it would in double, the densest fits of a path about 0.7 to 0.8.
#'
#' @section Optimality certificate:
#' The stopping test of the solver bounds its residuals, not the error of
#' the estimate, so every fit is also checked against the optimality
#' conditions of its problem. With G = X^-1 - S they read
#' \itemize{
#'   \item for an entry `(i, j)` outside the restricted pairs with a positive
#'     fusion weight: \eqn{G_{ij} \in w_{ij}\,\partial|X_{ij}|}{G_ij in w_ij d|X_ij|};
#'   \item for a restricted pair of cells `(a, b)` with fusion weight l > 0:
#'     some t in \eqn{l\,\partial|X_a - X_b|}{l d|X_a - X_b|} gives
#'     \eqn{G_a - t \in w_a\,\partial|X_a|}{G_a - t in w_a d|X_a|} and
#'     \eqn{G_b + t \in w_b\,\partial|X_b|}{G_b + t in w_b d|X_b|};
#' }
#' where \eqn{\partial|x|}{d|x|} is the sign of x for x != 0 and the
#' interval from -1 to 1 for x = 0. An entry counts as zero, and a pair as
#' fused, when it is within the default zero tolerance of [adjacency()].
#' The violation of an entry is the distance of `G[i, j]` from its interval;
#' that of a pair is the smallest, over t, of the larger distance of its two
#' cells (a closed form: t is the middle of the values that satisfy both
#' cells, clamped to its interval). Every violation is measured in the
#' standardised units of the section Scaling, that is multiplied by
#' `u_i u_j`, so it is relative to the size of the variances plus weights of
#' the two variables and does not change when variables are rescaled by
#' powers of two. The certificate is the largest violation over all entries
#' (`Inf` when the estimate is not a finite positive definite matrix); its
#' tolerance is `1000 * max(eps_abs, eps_rel)`. [optimality_certificate()]
#' computes it for a fit.
#'
#' A fit has `status` "converged" when the residual test passed and the
#' certificate is within its tolerance (only then is `run$converged`
#' `TRUE`), "not_converged" otherwise, and "no_estimate" when the estimate
#' does not exist: the estimate is then a matrix of `NA`.
#'
#' @param S A symmetric numeric 2p x 2p matrix, usually a sample covariance
#'   matrix. Give either `S` or `data`.
#' @param lambda1 Lasso weights: a non-negative number (the same weight for
#'   every entry, diagonal included), a vector of length p(2p+1) in the
#'   paired order of the distinct entries, or a symmetric 2p x 2p matrix of
#'   weights (entry `(i, j)` weights `|X[i, j]|`). The weight of an
#'   off-diagonal distinct entry acts in both triangles; see the section
#'   Screening.
#' @param lambda2 Fusion weights: a non-negative number, or a vector with one
#'   weight per restricted pair (length `n_diff`: p for "V", p(p-1)/2 each for
#'   "I" and "A", in that order); a named vector is matched to the pairs by
#'   their labels (see the section "Pairing convention").
#' @param type Which classes of paired entries are pulled together: a string
#'   made of the letters "V" (vertex: the diagonal entries of partners), "I"
#'   (inside: the entries within the first group and their images within the
#'   second) and "A" (across: the block between the groups and its
#'   transpose), in any order. `""` fuses nothing.
#' @param data Alternatively to `S`, an N x 2p numeric matrix or data frame
#'   of observations; `S` is then its sample covariance with divisor N (the
#'   maximum likelihood estimate), standardised as `standardize` says, and
#'   column names become the dimnames of the estimate.
#' @param rho1 Starting penalty of the outer ADMM, for the standardised
#'   problem, between 1e-4 and 1e4.
#' @param rho2 Starting penalty of the inner ADMM, between 1e-4 and 1e4.
#' @param adapt_rho1,adapt_rho2 Rebalance the penalties by the residuals.
#' @param max_iter Largest number of iterations, of the outer and of each
#'   inner ADMM run.
#' @param eps_abs,eps_rel Absolute and relative tolerances of both loops.
#' @param algorithm The solver: "newton" (the default) is a proximal Newton
#'   method: each step solves a second-order model of the likelihood by
#'   coordinate descent over the entries that are not at an optimal zero
#'   (a fused pair as one exactly minimised two-dimensional block), then
#'   takes the longest step of 1, 1/2, 1/4, ... that keeps the estimate
#'   positive definite and decreases the objective enough. It stops when the
#'   largest violation of the optimality conditions, computed from the
#'   estimate's own inverse, is at most `max(eps_abs, eps_rel)` (reported as
#'   `res_primal`, the tolerance as `eps_primal`; `max_iter` bounds the
#'   Newton steps); entries it holds at zero are exactly 0 and pairs it
#'   fuses exactly equal. On the rare problem where no step decreases the
#'   objective before that (the limit of double precision on an
#'   ill-conditioned problem), the fit is made by the accelerated solver
#'   instead. "accelerated" updates the
#'   sparse split copy by the exact proximal step of both penalties (exact
#'   also when the two entries of a fused pair carry different lasso
#'   weights) and speeds up the outer ADMM by over-relaxation and Anderson
#'   acceleration. With either, a fit can start from the final state of a previous
#'   fit (as [quenmora_path()] does along its grid), which changes the number
#'   of iterations but not the solution. "reference" runs the plain ADMM with
#'   the inner ADMM for the split copy, exactly as the package's reference
#'   routine defines it. Both ADMMs stop on the same residual tests, the
#'   accelerated solver with `eps_abs` and `eps_rel` multiplied by 0.05: an
#'   extrapolated run meets the test a little before a plain one would, and
#'   with this factor its objective is as close to the optimum as the
#'   reference algorithm's or closer (see bench/solver.md in the sources).
#'   The accelerated solver also stops at once, with a warning of class
#'   "quenmora_warning_nonfinite", when a residual becomes NaN or infinite.
#' @param screen Split the problem into the blocks the penalty leaves
#'   connected and solve each alone (see the section Screening); `FALSE`
#'   solves the full problem at once. When the current `future` plan has
#'   more than one worker, the blocks are solved in parallel through it
#'   (with the same result).
#' @param standardize How the variables are standardised: `"pair"` (one
#'   common scale per pair), `"variable"` (each its own), `"none"`, or
#'   `NULL` for `"pair"` with `data` and `"none"` with `S`. See the section
#'   "Data preparation".
#' @param pairs `NULL` to pair variable k with p + k, or the pairs by name:
#'   a list of two character vectors or two suffixes (see the section
#'   "Pairing convention").
#' @param na_action What to do with missing values in `data`: `"fail"` (an
#'   error), `"complete"` or `"pairwise"` (see the section "Data
#'   preparation").
#' @param penalize_diagonal Whether `lambda1` also weights the diagonal
#'   entries; `FALSE` sets their weights to zero (the weights given for the
#'   diagonal by a matrix or vector `lambda1` as well).
#' @param cor The input computed from `data`: "pearson" (the sample
#'   covariance), the rank-based "spearman", "kendall" or "npn", or
#'   "polychoric" for binary and ordinal items (see the section "Rank-based
#'   input", which says which suits which variables). Only "pearson" with
#'   `S`.
#'
#' @param zero Entries of the estimate constrained to zero, off the diagonal
#'   (as glasso's `zero`): `NULL` for none, a logical 2p x 2p matrix (`TRUE`
#'   where the entry is held at zero; either triangle holds both), or a
#'   two-column matrix whose rows are the positions (numbers) or the names of
#'   the two variables of an entry. Both follow the variables as given (a
#'   logical matrix with dimnames is matched by name); see the section
#'   "Entries held at zero".
#'
#' @section Entries held at zero:
#' An entry in `zero` gets a lasso weight at which the optimum has it at
#' zero: if `X[i, j]` were non-zero, the optimality conditions would make
#' `|W[i, j] - S[i, j] - t|` equal to its weight, with W the inverse of the
#' estimate and t a fusion subgradient (`|t| <= lambda2`); but
#' `|W[i, j]| <= max W[k, k] <= max(S[k, k] + lambda1[k, k]) + lambda2`,
#' so the weight `2 (max(diag(S) + diag(lambda1)) + max|S| + 2 lambda2) +
#' max(lambda1)` is never reached. The problem is otherwise the same, the
#' certificate included; `held_at_zero` marks the entries (paired order).
#'
#' @return An object of class "quenmora": a list with
#'   \item{estimate}{the estimated 2p x 2p concentration matrix (`NA` when
#'     no estimate exists);}
#'   \item{run}{the figures of the run: `n_iter`, `converged` (`TRUE`
#'     exactly when `status` is "converged"), the final residuals and
#'     tolerances (`res_primal`, `res_dual`, `eps_primal`, `eps_dual`, for
#'     the standardised problem), `last_rho1` and `n_iter_rho1_update_last`.
#'     With screening these are the figures of the largest block (the first
#'     of the largest), except `converged` and `eps_primal`, the largest over
#'     the blocks;}
#'   \item{lambda1, lambda2, type, p, n_diff}{the penalty as the solver uses
#'     it: `lambda1` a number or the paired vector of weights (diagonal set to
#'     zero when `penalize_diagonal` is `FALSE`), `lambda2` a number or one
#'     weight per restricted pair, in paired order;}
#'   \item{penalty}{the penalty as given: a list with `lambda1` and `lambda2`
#'     as passed to the call (for a fit of [quenmora_path()], the values of
#'     its grid point) and `penalize_diagonal`; `print()` shows it;}
#'   \item{control}{the tuning values;}
#'   \item{solver_units}{the units u of the 2p variables in which the solver
#'     works (powers of two; see the section Scaling);}
#'   \item{nobs}{the number of observations when `data` was given, else `NA`;}
#'   \item{screening}{the blocks: `n_blocks`, `largest` (the number of
#'     variables of the largest block), `membership` (the block of each
#'     variable, blocks numbered by their first member) and `blocks`, a data
#'     frame with one row per block: its `size` (variables), `n_iter`,
#'     `converged`, `res_primal`, `eps_primal`, `res_dual` and `eps_dual`
#'     (the residual test only). Without screening, one block of all
#'     variables;}
#'   \item{call}{the call, which [update()][stats::update()] evaluates again;}
#'   \item{S}{the covariance matrix the fit was computed from;}
#'   \item{status}{"converged", "not_converged" or "no_estimate";}
#'   \item{certificate}{a list with `violation` and `tolerance`; see the
#'     section Optimality certificate;}
#'   \item{state}{the solver's final state, from which a later fit of the same
#'     problem with other weights can start (`NULL` for the reference
#'     algorithm and for a fit without an estimate);}
#'   \item{held_at_zero}{`NULL`, or the logical matrix of the entries held at
#'     zero by `zero` (paired order);}
#'   \item{preprocessing}{the data preparation: `standardize`, `sd` (the
#'     standardising scale each variable was divided by, in the units of the
#'     data and in paired order; 1 with `"none"`), `na_action`, `n_dropped`
#'     (rows dropped for missing values), `cor` (the input, see the section
#'     "Rank-based input"), `repaired` (whether a bridged rank or polychoric
#'     correlation matrix was repaired), `pairs` (a data frame of the
#'     names of the `first` and `second` member of each pair, `NULL` without
#'     names) and, with `cor = "polychoric"` only, `latent_share` (for each
#'     variable, the share of its latent variable's variance that its
#'     categories carry, used by [edge_tests()]).}
#'   Use [concentration()], [partial_correlations()], [adjacency()],
#'   [paired_edges()] and [fused_pairs()] to read it, [summary()][summary.quenmora()]
#'   for counts per class, [plot()][plot.quenmora()] to draw the graph,
#'   [as_igraph()] to convert it, [optimality_certificate()] to recompute the
#'   certificate, and [logLik()][logLik.quenmora()],
#'   [AIC()][stats::AIC()], [BIC()][stats::BIC()] and [fitted()][fitted.quenmora()]
#'   for the likelihood.
#'
#' @section Warnings:
#' When no estimate exists, a warning of class "quenmora_warning_unbounded"
#' names the cause and the fit has status "no_estimate" (no run is made).
#' Checked before the run: a variable without variance and without a
#' `lambda1` weight on its diagonal entry (nor vertex fusion to a partner
#' that has either); a singular `S` with `lambda1` = 0; and directions
#' v v' along which the objective falls, v' S v + penalty(v v') <= 0, tried
#' for the eigenvectors of `S` with eigenvalues near zero or negative (an
#' indefinite `S`) and for `S` restricted to the variables that no positive
#' weight touches (a singular `S` with zero weights where they matter). A
#' run that nevertheless returns no finite positive definite estimate warns
#' with the same class.
#'
#' A run that stops at `max_iter` warns with class
#' "quenmora_warning_not_converged". A run that meets its stopping test with
#' an optimality certificate above its tolerance warns with class
#' "quenmora_warning_certificate". A positive `lambda2` with `type = ""`
#' warns with class "quenmora_warning_lambda2_ignored".
#' The update of the split copy fuses a restricted pair and then
#' soft-thresholds each entry by its own lasso weight, which is exact only
#' when both entries of the pair carry the same weight; a `lambda1` matrix
#' or vector that gives partner entries different weights where `lambda2` is
#' positive draws a warning of class "quenmora_warning_unequal_weights"
#' before the run (only for `algorithm = "reference"`: the accelerated
#' solver's update is exact for any weights).
#'
#' @seealso [concentration()], [summary.quenmora()].
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(100 * 8), 100, 8,
#'             dimnames = list(NULL, c(paste0("left", 1:4), paste0("right", 1:4))))
#' fit <- quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05)
#' fit
#' summary(fit)
#' round(concentration(fit), 2)
#'
#' # the same model from a covariance matrix, fusing only the diagonal
#' S <- cov(Y)
#' quenmora(S, lambda1 = 0.1, lambda2 = 0.05, type = "V")
#'
#' # yes/no items asked twice: tetrachoric (polychoric) input
#' Z <- matrix(rnorm(200 * 8), 200) %*% chol(0.5 * diag(8) + 0.5)
#' items <- (Z > 0.3) + 0
#' if (requireNamespace("lavaan", quietly = TRUE)) {
#'   quenmora(data = items, lambda1 = 0.1, cor = "polychoric")
#' }
#' @export
quenmora <- function(S, lambda1, lambda2 = 0, type = "VIA", data = NULL,
                     rho1 = 1, rho2 = 1, adapt_rho1 = TRUE, adapt_rho2 = TRUE,
                     max_iter = 10000L, eps_abs = 1e-7, eps_rel = 1e-7, screen = TRUE,
                     algorithm = c("newton", "accelerated", "reference"),
                     standardize = NULL, pairs = NULL,
                     na_action = c("fail", "complete", "pairwise"), penalize_diagonal = TRUE,
                     cor = c("pearson", "spearman", "kendall", "npn", "polychoric"),
                     zero = NULL) {
  call <- match.call()
  here <- sys.call()
  input <- prepare_input(if (!missing(S)) S, data, standardize, pairs, na_action, here,
                         S_missing = missing(S), cor = cor)
  S <- input$S
  nobs <- input$nobs
  from_data <- !is.null(data)
  if (missing(lambda1))
    abort_argument("lambda1", "given", "missing", here)
  p <- nrow(S) / 2
  type <- check_type(type, here)
  n_diff <- count_differences(p, type)
  given <- list(lambda1 = lambda1, lambda2 = lambda2)
  lambda1 <- weights_in_paired_order(lambda1, rownames(S), input$order, here)
  lambda1 <- check_lambda1(lambda1, p, here)
  lambda1 <- unpenalised_diagonal(lambda1, p,
                                  check_flag(penalize_diagonal, "penalize_diagonal", here))
  lambda2 <- fusion_weights_by_name(lambda2, rownames(S), p, type, here)
  lambda2 <- check_lambda2(lambda2, n_diff, here)
  held <- held_cells(zero, rownames(S), input$order, here)
  if (!is.null(held)) lambda1 <- weights_holding_zero(lambda1, held, S, lambda2)
  control <- fit_control(rho1, rho2, adapt_rho1, adapt_rho2, max_iter, eps_abs, eps_rel,
                         screen, algorithm, here)

  warn_if_lambda2_ignored(lambda2, type, here)
  bounded <- warn_if_unbounded(S, lambda1, lambda2, type, here)
  if (control$algorithm == "reference")
    warn_if_unequal_pair_weights(lambda1, lambda2, p, type, here)

  exponent <- unit_exponents(S, lambda1)
  check_representable(exponent, from_data, here)
  standard <- standard_problem(S, lambda1, lambda2, type, exponent)
  if (bounded && !surely_bounded(standard$S, standard$lambda1)) {
    cause <- unbounded_direction(standard$S, weight_matrix(standard$lambda1, nrow(S)),
                                 restricted_pairs(p, type, standard$lambda2))
    if (!is.null(cause)) {
      warn_unbounded(unbounded_message(cause), here)
      bounded <- FALSE
    }
  }

  tolerance <- certificate_tolerance(control)
  # a start handed down by the path is converted to this problem's units
  result <- if (bounded) with_start(
    state_in_units(solver_start$state, exponent),
    solve_and_certify(standard, S, lambda1, lambda2, type, n_diff, exponent, control, here))
  if (is.null(result)) result <- without_estimate(S, control, tolerance)
  new_fit(result, S, lambda1, lambda2, type, control, exponent, nobs, call,
          input$preprocessing,
          penalty = list(lambda1 = plain_numeric(given$lambda1),
                         lambda2 = plain_numeric(given$lambda2),
                         penalize_diagonal = penalize_diagonal),
          held = held)
}

# The tuning values of a fit, checked, with the threads of the Newton
# solver's Cholesky kernels (the option quenmora.threads) and its choice of
# kernels (the option quenmora.wide_kernels): `call` is the
# call errors name. The values seen last and their checked list are
# remembered: the fits of a path, a selection or a bootstrap pass the same
# values again and again.
fit_control <- function(rho1, rho2, adapt_rho1, adapt_rho2, max_iter, eps_abs, eps_rel,
                        screen, algorithm, call) {
  given <- list(rho1, rho2, adapt_rho1, adapt_rho2, max_iter, eps_abs, eps_rel, screen,
                algorithm, getOption("quenmora.threads"), getOption("quenmora.wide_kernels"))
  if (identical(given, control_memory$given)) return(control_memory$control)
  control <- list(
    rho1 = check_tuning(rho1, "rho1", call),
    rho2 = check_tuning(rho2, "rho2", call),
    adapt_rho1 = check_flag(adapt_rho1, "adapt_rho1", call),
    adapt_rho2 = check_flag(adapt_rho2, "adapt_rho2", call),
    max_iter = check_count(max_iter, "max_iter", call),
    eps_abs = check_positive(eps_abs, "eps_abs", call),
    eps_rel = check_non_negative(eps_rel, "eps_rel", call),
    screen = check_flag(screen, "screen", call),
    algorithm = check_algorithm(algorithm, call),
    threads = fit_threads(call),
    wide_kernels = fit_wide_kernels(call)
  )
  control_memory$given <- given
  control_memory$control <- control
  control
}

control_memory <- new.env(parent = emptyenv())

# The attributes of the run figures a fit keeps: their names.
run_attributes <- list(names = c("n_iter", "converged", "res_primal", "res_dual", "eps_primal",
                                 "eps_dual", "last_rho1", "n_iter_rho1_update_last"))

# The "quenmora" object of a fit: `result` is what solve_and_certify() or
# without_estimate() return (estimate, run, screening, certificate, state,
# no_estimate), the other arguments the problem as the solver saw it (weights
# checked, in paired order) and the records kept with the fit. The status is
# "converged" only when the run converged and its certificate is within its
# tolerance.
new_fit <- function(result, S, lambda1, lambda2, type, control, exponent, nobs, call,
                    preprocessing, penalty, held = NULL) {
  p <- nrow(S) / 2
  run <- result$run
  certificate <- result$certificate
  status <- if (result$no_estimate) "no_estimate" else
    if (run$converged && certificate$violation <= certificate_tolerance(control))
      "converged" else "not_converged"
  run$converged <- status == "converged"
  # (the Newton route's run holds these figures alone, in this order)
  if (!identical(attributes(run), run_attributes)) run <- run[run_attributes$names]
  fit <- list(
    estimate = result$estimate,
    run = run,
    lambda1 = lambda1, lambda2 = lambda2, type = type, p = as.integer(p),
    n_diff = count_differences(p, type),
    control = control, solver_units = 2^exponent, nobs = nobs, screening = result$screening,
    call = call, S = S, status = status, certificate = certificate, state = result$state,
    preprocessing = preprocessing, penalty = penalty, held_at_zero = held)
  class(fit) <- "quenmora"
  fit
}

# Solves the standard problem and judges the estimate in the user's units:
# its certificate, and a warning when the residual test failed or the
# certificate exceeds its tolerance. NULL, after a warning, when the solver
# returned no finite positive definite estimate.
solve_and_certify <- function(standard, S, lambda1, lambda2, type, n_diff, exponent,
                              control, call) {
  solved <- solve_standard(standard, type, n_diff, control)
  estimate <- user_estimate(solved$X, exponent)
  # (the chain routine names its estimates already: the state then holds the
  # same matrix, not a copy)
  if (!identical(dimnames(estimate), dimnames(S))) dimnames(estimate) <- dimnames(S)
  run <- solved$run
  # The Newton solver's violation is computed exactly from its estimate's
  # own inverse (standard units, exact zeros): the certificate at no cost.
  certificate <- if (!is.null(solved$violation)) {
    list(violation = solved$violation, tolerance = certificate_tolerance(control))
  } else {
    certificate_of(estimate, S, lambda1, lambda2, type, exponent, run$eps_primal,
                   certificate_tolerance(control))
  }
  if (!is.finite(certificate$violation)) {
    warn_unbounded(paste(
      "The solver returned no finite positive definite estimate, so the estimate",
      "probably does not exist (the likelihood is unbounded for these weights).",
      "Use larger weights in `lambda1`; the fit is marked \"no_estimate\"."), call)
    return(NULL)
  }
  if (!run$converged) {
    # a stop on a non-finite residual has been warned about by the solver
    if (!isTRUE(solved$failure$nonfinite))
      warning(not_converged_warning(solved$failure, control$max_iter, call))
  } else if (certificate$violation > certificate$tolerance) {
    warning(certificate_warning(certificate, call))
  }
  state <- solved$state
  if (!is.null(state)) {
    state$exponent <- exponent
    state <- share_estimate(state, estimate, exponent)
  }
  list(estimate = estimate, run = run, screening = solved$screening,
       certificate = certificate, no_estimate = FALSE, state = state)
}

# The parts of a fit without an estimate: a matrix of NA, no run.
without_estimate <- function(S, control, tolerance) {
  run <- list(n_iter = 0L, converged = FALSE, res_primal = NA_real_, res_dual = NA_real_,
              eps_primal = NA_real_, eps_dual = NA_real_, last_rho1 = control$rho1,
              n_iter_rho1_update_last = 0L)
  list(estimate = matrix(NA_real_, nrow(S), ncol(S), dimnames = dimnames(S)), run = run,
       screening = unscreened(run, nrow(S)),
       certificate = list(violation = Inf, tolerance = tolerance), no_estimate = TRUE)
}

# Solves the standard problem, block by block with screening: the standard
# estimate, the run figures, the screening record and the first run that
# did not converge (NULL when all did).
solve_standard <- function(standard, type, n_diff, control) {
  if (control$screen) {
    run_screened(standard$S, standard$lambda1, standard$lambda2, type, control)
  } else {
    n <- nrow(standard$S)
    fit <- run_estimation(standard$S, standard$lambda1, standard$lambda2, type, n_diff,
                          control, start = block_start(seq_len(n)))
    state <- make_state(n, list(seq_len(n)), list(fit))
    fit$state <- NULL
    list(X = fit$X, run = fit, screening = unscreened(fit, n),
         failure = if (!fit$converged) fit, state = state,
         violation = if (isTRUE(fit$certified)) fit$res_primal)
  }
}

not_converged_warning <- function(fit, max_iter, call) {
  message <- sprintf(paste(
    "The estimation stopped at `max_iter` = %d iterations without converging",
    "(primal residual %.3g against tolerance %.3g, dual residual %.3g against %.3g).",
    "Increase `max_iter` or loosen `eps_abs` and `eps_rel`."),
    max_iter, fit$res_primal, fit$eps_primal, fit$res_dual, fit$eps_dual)
  structure(class = c("quenmora_warning_not_converged", "warning", "condition"),
            list(message = message, call = call))
}

certificate_warning <- function(certificate, call) {
  message <- sprintf(paste(
    "The solver met its stopping test, but the estimate violates the optimality",
    "conditions by %.3g (tolerance %.3g), so it is not the solution within the stated",
    "tolerance; the fit is marked \"not_converged\". Use smaller `eps_abs` and",
    "`eps_rel`, or the default `rho1`, `rho2`, `adapt_rho1` and `adapt_rho2`."),
    certificate$violation, certificate$tolerance)
  structure(class = c("quenmora_warning_certificate", "warning", "condition"),
            list(message = message, call = call))
}
