#!/bin/sh
# full-ecdsa-signature.sh <certificate.pem>: succeeds when the certificate's P-256 ECDSA signature
# has both of its numbers at their full 32 bytes.
# Wine's certificate chain check (crypt32, beneath Schannel) refuses a signature one of whose
# numbers is shorter, as DER writes a number whose leading byte is zero (about one signature in
# 128), with "CertGetCertificateChain error mask: 0x00000008"; Windows takes it. The certificates
# that the tests under Wine use are signed again until this holds.
set -eu
signature=$(openssl asn1parse -in "$1" | awk -F: '/BIT STRING/ { at = $1 } END { gsub(/ /, "", at); print at }')
openssl asn1parse -in "$1" -strparse "$signature" |
  awk -F: '/INTEGER/ { numbers++; if (length($NF) != 64) short = 1 }
           END { exit (numbers == 2 && !short) ? 0 : 1 }'
