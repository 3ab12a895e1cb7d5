! Writes spline_listing.res: the .res lines of the spline set-up of four
! terms, one for each choice of knots, with Z = Q (Q'Q)^-1 L formed densely
! (Cholesky factor of R, Gauss-Jordan inverse of Q'Q) and the rows written
! under (F10.2,7F10.4:/(7F10.4)).
!   gfortran spline_listing_writer.f90 -o spline_listing_writer
!   ./spline_listing_writer > spline_listing.res
program spline_listing_writer
  implicit none
  real(8) :: x(20), k(5), s
  integer :: i, g(4)

  ! growth: ten design points 2, 4, ..., 20, ten equal-spaced knots 1 ... 10
  do i = 1, 10
    x(i) = 2d0 * i
  end do
  write(*,'(A,I0,2A)') ' Using ', 10, ' equal spaced Knot points for ', 'growth'
  write(*,'(3A,F12.4)') ' ', 'growth', ' Z matrix for equispaced KNOT points: Scale factor', 0.5d0
  call z_rows(10, [(1d0 * i, i = 1, 10)], [(2d0 + 2d0 * (i - 1), i = 1, 10)])

  ! dose: twenty data points, four knots at the ranks 1, 7, 13, 20
  do i = 1, 20
    x(i) = i + 0.1d0 * i * i
  end do
  s = 9d0 / (x(20) - x(1))
  g(1) = 1
  do i = 2, 4
    g(i) = nint(dble(i - 1) * 20d0 / 3d0)
  end do
  write(*,'(A,I0,2A)') ' Using ', 4, ' equal ranked Knot points for ', 'dose'
  write(*,'(A,F12.4)') ' Z matrix for equiranked KNOT points: Scale factor', s
  call z_rows(4, x(g) * s, x(g))

  ! age: the four data points 1, 2.5, 4, 7 are the knots
  x(1:4) = [1d0, 2.5d0, 4d0, 7d0]
  s = 9d0 / 6d0
  write(*,'(3A,F12.4)') ' ', 'age', ' Z matrix for data points: Scale factor', s
  call z_rows(4, x(1:4) * s, x(1:4))

  ! temp: user knots 0, 4, 10, 13, 20 scaled by 9 / 20
  k = [0d0, 4d0, 10d0, 13d0, 20d0]
  s = 9d0 / 20d0
  write(*,'(A,F12.4)') ' Z matrix for specified KNOT points: Scale factor', s
  call z_rows(5, k * s, k)

contains

  ! The rows of Z for the knots t (r of them), labelled lab.
  subroutine z_rows(r, t, lab)
    integer, intent(in) :: r
    real(8), intent(in) :: t(r), lab(r)
    real(8) :: h(r - 1), q(r, r - 2), rr(r - 2, r - 2), l(r - 2, r - 2), a(r - 2, r - 2), ai(r - 2, r - 2)
    real(8) :: z(r, r - 2)
    integer :: i, j, m, nc
    nc = r - 2
    h = t(2:r) - t(1:r - 1)
    q = 0d0
    rr = 0d0
    do i = 1, nc
      q(i, i) = 1d0 / h(i)
      q(i + 1, i) = -(1d0 / h(i) + 1d0 / h(i + 1))
      q(i + 2, i) = 1d0 / h(i + 1)
      rr(i, i) = (h(i) + h(i + 1)) / 3d0
      if (i < nc) then
        rr(i, i + 1) = h(i + 1) / 6d0
        rr(i + 1, i) = h(i + 1) / 6d0
      end if
    end do
    ! Cholesky factor of R
    l = 0d0
    do j = 1, nc
      l(j, j) = sqrt(rr(j, j) - sum(l(j, 1:j - 1)**2))
      do i = j + 1, nc
        l(i, j) = (rr(i, j) - sum(l(i, 1:j - 1) * l(j, 1:j - 1))) / l(j, j)
      end do
    end do
    a = matmul(transpose(q), q)
    call invert(nc, a, ai)
    z = matmul(q, matmul(ai, l))
    do i = 1, r
      write(*,'(F10.2,7F10.4:/(7F10.4))') lab(i), (z(i, m), m = 1, nc)
    end do
  end subroutine

  ! Gauss-Jordan inverse with partial pivoting.
  subroutine invert(n, a, ai)
    integer, intent(in) :: n
    real(8), intent(in) :: a(n, n)
    real(8), intent(out) :: ai(n, n)
    real(8) :: w(n, 2 * n), row(2 * n)
    integer :: i, j, p
    w = 0d0
    w(:, 1:n) = a
    do i = 1, n
      w(i, n + i) = 1d0
    end do
    do j = 1, n
      p = j - 1 + maxloc(abs(w(j:n, j)), 1)
      row = w(p, :)
      w(p, :) = w(j, :)
      w(j, :) = row / row(j)
      do i = 1, n
        if (i /= j) w(i, :) = w(i, :) - w(i, j) * w(j, :)
      end do
    end do
    ai = w(:, n + 1:2 * n)
  end subroutine

end program
