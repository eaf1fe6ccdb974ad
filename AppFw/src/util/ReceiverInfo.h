#pragma once

#include <string>

namespace zek {

// The receiver's identity: the hardware identity text of the board, and the serial number of the
// product description.
class ReceiverInfo {
  public:
    static ReceiverInfo& instance();
    ReceiverInfo();

    void initId();
    // The first n characters of the identity text, then with its white space removed.
    std::string id(unsigned n) const;
    // product_toml.receiver.serial_number, cached after the first successful read.
    std::string sn() const;
    void writeNa();

  private:
    char _id[33];
};

}  // namespace zek
