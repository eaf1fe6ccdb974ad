#pragma once

// Sorting over a strided array with an exchange functor, so that companions (matrix columns) move along
// with the sorted elements.

namespace utx {

template <class T>
struct default_algorithm_traits {
    struct Ascending {
        bool operator()(const T& x, const T& y) const { return x < y; }
    };
    struct Descending {
        bool operator()(const T& x, const T& y) const { return x > y; }
    };
};

// Sorts elements left .. right (inclusive) of arr, element i at arr[i * step]; swp(i, j) exchanges two
// elements and whatever goes with them. Not stable: equal elements may change places.
template <class T, class Cmp, class Swp>
void qsort(T* arr, int step, int left, int right, Cmp cmp, Swp swp) {
    while (left < right) {
        int i = left;
        int j = right;
        const T p = arr[((left + right) / 2) * step];
        while (i <= j) {
            while (cmp(arr[i * step], p)) {
                ++i;
            }
            while (cmp(p, arr[j * step])) {
                --j;
            }
            if (i < j) {
                swp(i, j);
                ++i;
                --j;
            } else if (i == j) {
                ++i;
                --j;
                break;
            }
        }
        // Recurse into the smaller part and loop on the larger, so the depth stays logarithmic.
        if (j - left < right - i) {
            if (left < j) {
                qsort(arr, step, left, j, cmp, swp);
            }
            left = i;
        } else {
            if (i < right) {
                qsort(arr, step, i, right, cmp, swp);
            }
            right = j;
        }
    }
}

}  // namespace utx
