! Writes the golden texts of edit_golden.txt: for each case of
! edit_golden_cases.txt (format in columns 1-60, value type in 61-62, value
! from 63 on) the lines that a write of the value with the format gives.
!   gfortran golden_writer.f90 -o golden_writer
!   ./golden_writer < edit_golden_cases.txt > edit_golden.txt
! Types: r8 and r4 are reals given by their bits in hexadecimal; i4, i8 are
! integers; l is T or F; a is a text; sq writes the integers 1 to n.  A
! format "*" is a free-format write.
program golden_writer
  implicit none
  character(len=300) :: line
  character(len=4000) :: outline
  character(len=60) :: f
  character(len=2) :: ty
  character(len=200) :: v
  integer(8) :: bits8, i8v
  integer(4) :: bits4, i4v, n, k, u, ios, sz
  real(8) :: r8
  real(4) :: r4
  logical :: lv
  do
    read(*,'(A)',iostat=ios) line
    if (ios /= 0) exit
    if (line(1:1) == '#' .or. len_trim(line) == 0) cycle
    f = line(1:60); ty = line(61:62); v = line(63:)
    open(newunit=u, status='scratch', form='formatted', action='readwrite')
    select case (ty)
    case ('r8')
      read(v,'(Z16)') bits8
      r8 = transfer(bits8, r8)
      if (trim(f) == '*') then
        write(u,*) r8
      else
        write(u,f) r8
      end if
    case ('r4')
      read(v,'(Z8)') bits4
      r4 = transfer(bits4, r4)
      if (trim(f) == '*') then
        write(u,*) r4
      else
        write(u,f) r4
      end if
    case ('i4')
      read(v,*) i4v
      if (trim(f) == '*') then
        write(u,*) i4v
      else
        write(u,f) i4v
      end if
    case ('i8')
      read(v,*) i8v
      if (trim(f) == '*') then
        write(u,*) i8v
      else
        write(u,f) i8v
      end if
    case ('l ')
      lv = v(1:1) == 'T'
      if (trim(f) == '*') then
        write(u,*) lv
      else
        write(u,f) lv
      end if
    case ('a ')
      if (trim(f) == '*') then
        write(u,*) trim(v)
      else
        write(u,f) trim(v)
      end if
    case ('sq')
      read(v,*) n
      write(u,f) (k, k=1,n)
    end select
    write(*,'(A,A,A,A,A,A,A)') 'F', char(9), trim(f), char(9), ty, char(9), trim(v)
    rewind(u)
    do
      outline = ''
      read(u,'(A)',advance='no',size=sz,iostat=ios) outline
      if (is_iostat_end(ios)) exit
      write(*,'(A,A,A,A)') '=', char(9), outline(1:sz), '|'
    end do
    close(u)
  end do
end program
