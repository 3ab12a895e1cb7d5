! Writes the golden export files of the matrix export tests (S = 3, NEQ = 9):
! gfortran export_golden.f90 && ./a.out in this folder.
program gen
  implicit none
  integer, parameter :: i8 = selected_int_kind(18), wp = kind(1.0d0)
  real(wp) :: c11, c21, c22, c31, c32, c33
  real(wp) :: rhs(9)
  integer :: u, v
  c11 = 12.5_wp; c21 = 1.0_wp/3.0_wp; c22 = 4.0_wp; c31 = -0.75_wp; c32 = 0.5_wp/7.0_wp; c33 = 3.0_wp
  rhs = 0.0_wp
  rhs(2) = c21; rhs(3) = c31; rhs(4) = 0.4_wp; rhs(5) = -2.0_wp/9.0_wp; rhs(6) = 0.7_wp; rhs(7) = 1.0e-5_wp
  ! Text export.
  open(newunit=u, file='CMAT.RCV', status='replace')
  open(newunit=v, file='RHS.TXT', status='replace')
  write(u, '(I0,3(2X,I0))') 6_i8, 6_i8, 17_i8, -1
  write(v, '(D32.16)') c11
  write(v, '(D32.16)') c21
  write(u, '(2I8,D32.16)') 1_i8, 1_i8, c22
  write(v, '(D32.16)') c31
  write(u, '(2I8,D32.16)') 2_i8, 1_i8, c32
  write(u, '(2I8,D32.16)') 2_i8, 2_i8, c33
  ! equation 4: head, col 2, col 4
  write(v, '(D32.16)') rhs(4)
  write(u, '(2I8,D32.16)') 3_i8, 1_i8, 0.2_wp
  write(u, '(2I8,D32.16)') 3_i8, 3_i8, 5.0_wp
  ! equation 5: head, cols 3, 4, 5
  write(v, '(D32.16)') rhs(5)
  write(u, '(2I8,D32.16)') 4_i8, 2_i8, -0.1_wp
  write(u, '(2I8,D32.16)') 4_i8, 3_i8, 0.3_wp
  write(u, '(2I8,D32.16)') 4_i8, 4_i8, 6.0_wp
  ! equation 6: head only
  write(v, '(D32.16)') rhs(6)
  ! equation 7: head, cols 2, 5, 7
  write(v, '(D32.16)') rhs(7)
  write(u, '(2I8,D32.16)') 6_i8, 1_i8, 0.15_wp
  write(u, '(2I8,D32.16)') 6_i8, 4_i8, -0.25_wp
  write(u, '(2I8,D32.16)') 6_i8, 6_i8, 7.0_wp
  close(u); close(v)
  ! Unformatted export, word 1 = 25.
  open(newunit=u, file='CMAT_2.bin', form='unformatted', status='replace')
  open(newunit=v, file='CXY_2.bin', form='unformatted', status='replace')
  write(u) 2_i8, 6_i8, 17_i8
  write(v) c11
  write(u) 1_i8, 1_i8, c22
  write(u) 2_i8, 1_i8, c32, 2_i8, c33
  write(u) 2_i8, 1_i8, 0.2_wp, 3_i8, 5.0_wp
  write(u) 3_i8, 2_i8, -0.1_wp, 3_i8, 0.3_wp, 4_i8, 6.0_wp
  write(u) 1, 5_i8, 0.0_wp
  write(u) 3_i8, 1_i8, 0.15_wp, 4_i8, -0.25_wp, 6_i8, 7.0_wp
  write(v) rhs(2:7)
  close(u); close(v)
  ! After the symbolic step.
  open(newunit=u, file='job_CPMAT.bin', form='unformatted', status='replace')
  open(newunit=v, file='job_CPXY.bin', form='unformatted', status='replace')
  write(u) 2_i8, 6_i8, 17_i8
  write(v) c11
  write(u) 1_i8, 1_i8, c22
  write(u) 2_i8, 1_i8, c32, 2_i8, c33
  write(u) 2_i8, 1_i8, 0.2_wp, 3_i8, 5.0_wp
  write(u) 3_i8, 2_i8, -0.1_wp, 3_i8, 0.3_wp, 4_i8, 6.0_wp
  write(u) 4_i8, 1_i8, 0.15_wp, 3_i8, -0.01_wp, 4_i8, -0.25_wp, 6_i8, 7.0_wp
  write(v) rhs(2:7)
  close(u); close(v)
  open(newunit=u, file='job_CaEqnOrder.bin', form='unformatted', status='replace')
  write(u) 1_i8, 2_i8, 4_i8, 3_i8, 6_i8, 5_i8, 8_i8, 7_i8
  close(u)
  ! The absorbed equations.
  open(newunit=u, file='CaMAT.bin', form='unformatted', status='replace')
  write(u) 2_i8, 8_i8, 23_i8
  write(u) 1_i8, 1_i8, 1_i8, c22
  write(u) 2_i8, 2_i8, 1_i8, c32, 2_i8, c33
  write(u) 3_i8, 2_i8, 3_i8, 2.0_wp, 1_i8, 0.2_wp
  write(u) 4_i8, 3_i8, 4_i8, 3.0_wp, 3_i8, 0.3_wp, 2_i8, -0.1_wp
  write(u) 5_i8, 1_i8, 5_i8, 1.5_wp
  write(u) 6_i8, 3_i8, 6_i8, 4.0_wp, 4_i8, -0.25_wp, 1_i8, 0.15_wp
  write(u) 7_i8, 1_i8, 7_i8, 1.0_wp
  write(u) 8_i8, 1_i8, 8_i8, 2.5_wp
  close(u)
  open(newunit=u, file='CaEqnOrder.bin', form='unformatted', status='replace')
  write(u) 1_i8, 2_i8, 4_i8, 3_i8, 6_i8, 5_i8, 8_i8, 7_i8
  close(u)
end program gen
